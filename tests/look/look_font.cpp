// The font family the look tests see as the desktop's sans-serif font. ZD_LOOK_FONT names it
// ("Noto Sans", what KDE installs; "DejaVu Sans", Debian's default): before the toolkit reads a
// font, the test program points fontconfig at a configuration of its own, the system's with that
// family first for sans-serif, so that the machine's own choice does not decide what is tested.
#include "look/look_font.h"

#include <QApplication>
#include <QFontInfo>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zd::test {
namespace {

namespace fs = std::filesystem;

// ZD_LOOK carries the settings of one look, as ctest's table of looks gives them: NAME=value
// pairs, comma-separated ("ZD_LOOK_FONT=Noto Sans,ZD_LOOK_PALETTE=dark"), each set as a variable
// of its own. Only ZD_LOOK_ variables.
void applyLookSettings() {
    const char* look = std::getenv("ZD_LOOK");
    if (!look) return;
    std::string rest = look;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string setting = rest.substr(0, comma);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        const auto equals = setting.find('=');
        if (equals == std::string::npos || !setting.starts_with("ZD_LOOK_")) continue;
        setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
}

class PrivateFontconfig {
public:
    PrivateFontconfig() {
        applyLookSettings();
        // The screen's resolution (ZD_LOOK_DPI=144, a laptop's panel), through the toolkit's own
        // setting.
        if (const char* dpi = std::getenv("ZD_LOOK_DPI"); dpi && *dpi) setenv("QT_FONT_DPI", dpi, 1);
        const char* family = std::getenv("ZD_LOOK_FONT");
        if (!family || !*family) return;
        family_ = family;
        dir_ = fs::temp_directory_path() / ("zd-look-font-" + std::to_string(::getpid()));
        std::error_code ec;
        fs::create_directories(dir_, ec);
        const fs::path file = dir_ / "fonts.conf";
        // The rules come before the system's, which add their own preferred families after the
        // generic name: the family asked for stays first. Families named outright are left alone;
        // "Sans Serif" is what the toolkit asks for without a desktop's settings.
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n"
                               "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                               "<fontconfig>\n"
                            << rule("sans-serif") << rule("sans") << rule("Sans Serif")
                            << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                               "</fontconfig>\n";
        setenv("FONTCONFIG_FILE", file.c_str(), 1);
    }
    ~PrivateFontconfig() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    const std::string& family() const { return family_; }

private:
    std::string rule(const std::string& generic) const {
        return "  <match target=\"pattern\">\n"
               "    <test qual=\"first\" name=\"family\" ignore-blanks=\"true\"><string>" + generic + "</string></test>\n"
               "    <edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>" + family_ +
               "</string></edit>\n"
               "  </match>\n";
    }

    std::string family_;
    fs::path dir_;
};

// Made before main(), so before any QApplication.
const PrivateFontconfig privateFontconfig;

}  // namespace

std::string lookFontFamily() { return privateFontconfig.family(); }

std::string lookFontMismatch() {
    const std::string& family = privateFontconfig.family();
    if (family.empty()) return {};
    const std::string shown = QFontInfo(QApplication::font()).family().toStdString();
    if (shown == family) return {};
    return "the desktop font is " + shown + ", not " + family + " (scripts/packages.txt installs it)";
}

}  // namespace zd::test
