// Every window and every wizard step in each of its states, at the sizes the windows are made
// with, on the CI display: no text may be elided or cut, no text or control may lie over another,
// and every control has an accessible name. With ZD_SCREENSHOT_DIR set, each state is also written
// there as a PNG (tools/screenshots).
//
// The desktop's look can be changed for a run: ZD_LOOK_PALETTE=dark (the Fusion style with a dark
// palette, as a dark Qt theme gives), ZD_LOOK_FONT_SCALE=1.25 (the desktop font that much larger)
// ZD_LOOK_FONT="Noto Sans" (the desktop's sans-serif family, look/look_font.cpp), ZD_LOOK_DPI=144
// (the screen's resolution) and ZD_LOOK_FONT_POINTS=10 (the desktop font's size). ctest runs
// the screens in each of these looks in each family, the settings in ZD_LOOK. Every window, with
// its frame, must fit the screen (the CI display's 1280x800): at 1.5 times the font the windows
// are held to it and their content scrolls, with every button still on screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTextEdit>
#include <QTextDocument>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/context_service.h"
#include "look/look_font.h"
#include "engine/microphone_service.h"
#include "foundation/launch_at_login_service.h"
#include "platform/audio_devices.h"
#include "runtime/event_bus.h"
#include "service/service_events.h"
#include "shell/status_indicator_view.h"
#include "support/fake_audio_devices.h"
#include "support/fake_context_service.h"
#include "support/fake_launch_at_login_service.h"
#include "support/fake_user_service.h"
#include "support/wizard_fixture.h"
#include "ui/eliding_label.h"
#include "ui/theme.h"
#include "viewmodels/account_preferences_view_model.h"
#include "viewmodels/feedback_view_model.h"
#include "viewmodels/general_preferences_view_model.h"
#include "viewmodels/preferences_view_model.h"
#include "viewmodels/setup_wizard_view_model.h"
#include "viewmodels/sound_preferences_view_model.h"
#include "viewmodels/status_indicator_view_model.h"
#include "windows/account_preferences_view.h"
#include "windows/add_model_preset_view.h"
#include "windows/feedback_view.h"
#include "windows/help_view.h"
#include "windows/model_presets_view.h"
#include "windows/preferences_view.h"
#include "wizard/fn_key_setting_sheet_view.h"
#include "wizard/oauth_view.h"
#include "wizard/setup_completion_view.h"
#include "wizard/setup_hotkey_selection_view.h"
#include "wizard/setup_model_preset_view.h"
#include "wizard/setup_wizard_view.h"
#include "support/services.h"

namespace zd::test {
namespace {

// ---- What a finished screen must not show ----

QRect rectIn(const QWidget* w, const QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

bool shownIn(const QWidget* w, const QWidget* top) {
    for (const QWidget* p = w; p && p != top; p = p->parentWidget())
        if (p->isHidden()) return false;
    return true;
}

// The part of `w` that can be seen: its rectangle cut by every ancestor's, in `top`'s coordinates.
QRect visibleRect(const QWidget* w, const QWidget* top) {
    QRect r = rectIn(w, top);
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget()) r &= rectIn(p, top);
    return r & top->rect();
}

bool insideScrollArea(const QWidget* w, const QWidget* top) {
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    return false;
}

QString describe(const QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    else if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    else if (auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
    if (text.contains('<')) {
        QTextDocument doc;
        doc.setHtml(text);
        text = doc.toPlainText();
    }
    QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
    return QString("%1 \"%2\"").arg(name, text.left(60));
}

// A widget whose text or face is what the user reads: these are the ones that must not be cut
// nor overlap.
bool isContent(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return !l->text().isEmpty() || !l->pixmap().isNull();
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QProgressBar*>(w);
}

std::vector<std::string> layoutFaults(QWidget* top) {
    std::vector<std::string> faults;
    auto fault = [&](const QWidget* w, const QString& what) {
        faults.push_back((describe(w) + ": " + what).toStdString());
    };
    std::vector<QWidget*> content;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->window() != top) continue;  // a sheet is a window of its own, checked on its own
        if (!shownIn(w, top) || w->width() <= 0 || w->height() <= 0) continue;
        if (!isContent(w)) continue;
        const QRect visible = visibleRect(w, top);
        const bool scrolls = insideScrollArea(w, top);
        if (visible.isEmpty() && scrolls) continue;  // scrolled out of view
        content.push_back(w);

        // Cut by its own frame.
        if (auto* e = dynamic_cast<const ElidingLabel*>(w)) {
            if (e->shownText() != e->text()) fault(w, QString("elided to \"%1\"").arg(e->shownText()));
        } else if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty()) {
            if (l->wordWrap()) {
                const int needed = l->heightForWidth(l->width());
                if (needed > l->height() + 1)
                    fault(w, QString("needs %1 px of height, has %2").arg(needed).arg(l->height()));
            } else {
                const QSize needed = l->sizeHint();
                if (needed.width() > l->width() + 1)
                    fault(w, QString("needs %1 px of width, has %2").arg(needed.width()).arg(l->width()));
                if (needed.height() > l->height() + 1)
                    fault(w, QString("needs %1 px of height, has %2").arg(needed.height()).arg(l->height()));
            }
        } else if (auto* l = qobject_cast<const QLabel*>(w); l && !l->pixmap().isNull() && !l->hasScaledContents()) {
            const QSize needed = l->pixmap().deviceIndependentSize().toSize();
            const QSize room = l->contentsRect().size();
            if (needed.width() > room.width() || needed.height() > room.height())
                fault(w, QString("picture of %1x%2 in %3x%4").arg(needed.width()).arg(needed.height())
                             .arg(room.width()).arg(room.height()));
        } else if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty()) {
            const QSize needed = b->sizeHint();
            if (needed.width() > b->width() + 1)
                fault(w, QString("needs %1 px of width, has %2").arg(needed.width()).arg(b->width()));
            if (needed.height() > b->height() + 1)
                fault(w, QString("needs %1 px of height, has %2").arg(needed.height()).arg(b->height()));
        } else if (auto* c = qobject_cast<const QComboBox*>(w); c && !c->currentText().isEmpty()) {
            QStyleOptionComboBox option;
            option.initFrom(c);
            option.editable = c->isEditable();
            const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
            const int needed = c->fontMetrics().horizontalAdvance(c->currentText());
            if (needed > field.width()) fault(w, QString("needs %1 px of width, has %2").arg(needed).arg(field.width()));
        }

        // Cut by the frames around it (content that scrolls is cut only by its own column).
        if (!scrolls && visible != rectIn(w, top))
            fault(w, QString("is cut by its surroundings (shows %1x%2 of %3x%4)")
                         .arg(visible.width())
                         .arg(visible.height())
                         .arg(w->width())
                         .arg(w->height()));
    }
    // Lying over one another.
    for (std::size_t i = 0; i < content.size(); ++i) {
        for (std::size_t j = i + 1; j < content.size(); ++j) {
            const QWidget* a = content[i];
            const QWidget* b = content[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            const QRect both = visibleRect(a, top) & visibleRect(b, top);
            if (both.width() > 1 && both.height() > 1)
                faults.push_back((describe(a) + " overlaps " + describe(b)).toStdString());
        }
    }
    return faults;
}

// A control the user can operate must tell a screen reader (and the AT-SPI-driven tests) what it
// is: its accessible name, as the accessibility bus gets it, may not be empty.
bool isControl(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w)) return false;  // named by the platform, moved with the view
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

std::vector<std::string> accessibilityFaults(QWidget* top) {
    std::vector<std::string> faults;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->window() != top || !shownIn(w, top) || !isControl(w)) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            faults.push_back((describe(w) + ": has no accessible name").toStdString());
    }
    return faults;
}

ModelPreset listedPreset(std::string id, std::string language, int order) {
    Model model("base", "multilingual", 1, false, id + ".bin", "00", order, std::nullopt);
    return ModelPreset(std::move(id), std::move(model), Language(language.substr(0, 2), language));
}

std::vector<Language> someLanguages() {
    return {Language("auto", "Auto-Detect Language"), Language("en", "English"), Language("de", "German"),
            Language("pt", "Portuguese (Brazil)")};
}

// ---- The desktop's look ----

QPalette darkDesktopPalette() {
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), text(0xF0, 0xF0, 0xF0), disabled(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::PlaceholderText, disabled);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// Applies ZD_LOOK_PALETTE and ZD_LOOK_FONT_SCALE to the application, once.
void applyDesktopLook() {
    static bool applied = false;
    if (applied) return;
    applied = true;
    if (const char* palette = std::getenv("ZD_LOOK_PALETTE"); palette && std::string(palette) == "dark") {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(darkDesktopPalette());
    }
    // The desktop's font size in points (ZD_LOOK_FONT_POINTS=10, KDE's and GNOME's default).
    if (const char* points = std::getenv("ZD_LOOK_FONT_POINTS"); points && std::atof(points) > 0) {
        QFont font = QApplication::font();
        font.setPointSizeF(std::atof(points));
        QApplication::setFont(font);
    }
    if (const char* scale = std::getenv("ZD_LOOK_FONT_SCALE")) {
        const double factor = std::atof(scale);
        if (factor > 0) {
            QFont font = QApplication::font();
            if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
            else font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * factor)));
            QApplication::setFont(font);
        }
    }
}

// ---- The screens ----

class LayoutTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        if (!std::getenv("DISPLAY")) {
            if (test::inCi()) FAIL() << "the layout test needs the CI display (scripts/ci-services)";
            GTEST_SKIP() << "no X display: fonts would not be the desktop's (run under scripts/ci-services)";
        }
        applyDesktopLook();
        const std::string mismatch = test::lookFontMismatch();
        ASSERT_TRUE(mismatch.empty()) << mismatch;
        Theme::reset();
        Settings::setShared(temp.defaults());
        hotkeys->setRecordingHotkeyPreset(HotkeyPreset(49, 0x80000));
        settle();
    }
    void TearDown() override {
        windows.clear();
        settle();
        Settings::setShared(nullptr);
        WizardTest::TearDown();
    }

    // Puts `widget` on the display at its window's size, laid out but not mapped (nothing on the
    // shared display takes the focus).
    template <class W>
    W* open(W* widget, QSize size) {
        windows.emplace_back(widget);
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->resize(size);
        widget->show();
        settle();
        return widget;
    }
    void settle() {
        WizardTest::settle();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        for (auto& w : windows) {
            if (w->layout()) w->layout()->activate();
        }
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // Checks the screen (and writes its picture when asked to).
    void check(QWidget* top, const std::string& name, bool mayScroll = true) {
        settle();
        if (const char* dir = std::getenv("ZD_SCREENSHOT_DIR")) {
            QDir().mkpath(dir);
            top->grab().save(QString("%1/%2.png").arg(dir, QString::fromStdString(name)));
        }
        auto faults = layoutFaults(top);
        for (auto& f : accessibilityFaults(top)) faults.push_back(std::move(f));
        // The window with its frame fits the screen (the CI display is 1280x800), so every button
        // that is not cut inside it is on screen; a window that the screen holds back may scroll.
        const QSize largest = Theme::largestWindow();
        if (top->isWindow() && (top->width() > largest.width() || top->height() > largest.height()))
            faults.push_back(QString("the window of %1x%2 does not fit the screen (at most %3x%4)")
                                 .arg(top->width()).arg(top->height()).arg(largest.width()).arg(largest.height())
                                 .toStdString());
        if (top->width() >= largest.width() || top->height() >= largest.height()) mayScroll = true;
        if (!mayScroll) {
            for (auto* bar : top->findChildren<QScrollBar*>())
                if (shownIn(bar, top) && bar->maximum() > 0) faults.push_back("the content needs a scroll bar");
        }
        for (const auto& f : faults) ADD_FAILURE() << name << ": " << f;
        ++screens;
    }

    // A whole setup wizard at `key`, as the setup window shows it.
    SetupWizardView* wizard(const std::string& key, std::optional<std::string> message = std::nullopt,
                            std::optional<QSize> size = std::nullopt) {
        auto vm = std::make_shared<SetupWizardViewModel>(key, message);
        viewModels.push_back(vm);
        return open(new SetupWizardView(vm, services()), size.value_or(Theme::windowSize(QSize(800, 600))));
    }

    PreferencesView::Dependencies preferencesDependencies() {
        PreferencesView::Dependencies deps;
        deps.makeGeneralViewModel = [this] {
            return std::make_shared<GeneralPreferencesViewModel>(std::make_shared<FakeLaunchAtLoginService>(), temp.defaults());
        };
        deps.makeSoundViewModel = [this] {
            auto bus = std::make_shared<EventBus>();
            return std::make_shared<SoundPreferencesViewModel>(std::make_shared<MicrophoneService>(audioDevices, bus),
                                                               temp.defaults(), bus);
        };
        deps.languages.presetService = presets;
        deps.languages.bus = bus;
        deps.languages.makeAddViewModel = [this] { return makeFlow(); };
        deps.languages.modelFileLocation = [dir = modelsDir](const Model& model) -> std::optional<std::filesystem::path> {
            return dir / model.file();
        };
        deps.accountDependencies = [this] {
            AccountPreferencesView::Dependencies d;
            d.logout = [](std::optional<Error>) { return std::expected<void, Error>(); };
            d.viewModel = std::make_shared<AccountPreferencesViewModel>(users);
            d.signedInProvider = [] { return std::optional<std::string>(); };
            account = d.viewModel;
            return d;
        };
        return deps;
    }
    PreferencesView* preferences(int tab, bool adding = false) {
        auto vm = std::make_shared<PreferencesViewModel>(tab, adding, temp.defaults());
        return open(new PreferencesView(vm, PreferencesView::Commands(), preferencesDependencies()), Theme::windowSize(QSize(800, 600)));
    }
    void answerLanguages() {
        ASSERT_FALSE(api->languageCalls.empty());
        api->languageCalls.back()(someLanguages());
        settle();
    }

    std::vector<std::unique_ptr<QWidget>> windows;
    std::vector<std::shared_ptr<SetupWizardViewModel>> viewModels;
    std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
    std::shared_ptr<AccountPreferencesViewModel> account;
    std::shared_ptr<FakeAudioDevices> audioDevices = [] {
        auto devices = std::make_shared<FakeAudioDevices>();
        devices->devices = std::vector<AudioInputDevice>{
            inputDevice("int", "Built-in Audio Analog Stereo", AudioInputDevice::Transport::builtIn, 2),
            inputDevice("usb", "USB Headset Microphone")};
        devices->defaultInput = "int";
        return devices;
    }();
    int screens = 0;
};

TEST_F(LayoutTest, WizardStepsInEveryState) {
    check(wizard("welcome"), "wizard-1-welcome", false);

    check(wizard("oauth"), "wizard-2-signin", false);
    check(wizard("oauth", std::string("expired")), "wizard-2-signin-expired", false);
    {
        auto* w = wizard("oauth");
        auto* step = dynamic_cast<OAuthView*>(w->currentContent());
        ASSERT_TRUE(step);
        step->appleButton()->click();
        check(w, "wizard-2-signin-apple-busy", false);
    }
    refreshTokenStored = true;
    check(wizard("oauth"), "wizard-2-signin-done", false);

    check(wizard("accessibility"), "wizard-3-accessibility-missing", false);
    trusted = true;
    check(wizard("accessibility"), "wizard-3-accessibility-granted", false);

    for (auto [status, name] : {std::pair{MicrophoneAuthorization::Status::notDetermined, "ask"},
                                std::pair{MicrophoneAuthorization::Status::denied, "denied"},
                                std::pair{MicrophoneAuthorization::Status::authorized, "granted"},
                                std::pair{static_cast<MicrophoneAuthorization::Status>(7), "unknown"}}) {
        microphone->current = status;
        check(wizard("microphone"), std::string("wizard-4-microphone-") + name, false);
    }

    hotkeys->clearRecordingHotkeyPreset();
    settle();
    {
        auto* w = wizard("hotkey");
        check(w, "wizard-5-hotkey-none", false);
        // A card is a button, which does not size itself by its content: each card's wrapped
        // description gets the whole height its width needs, at 1.5 times the font too.
        for (const char* card : {"fnCard", "optionSpaceCard"}) {
            auto* button = w->findChild<QPushButton*>(card);
            ASSERT_TRUE(button) << card;
            for (auto* label : button->findChildren<QLabel*>()) {
                if (!label->wordWrap()) continue;
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << card << ": \"" << label->text().toStdString() << "\" is cut";
                EXPECT_LE(label->geometry().bottom(), button->contentsRect().bottom()) << card;
            }
        }
    }
    {
        fnUsage = 1;
        auto* w = wizard("hotkey");
        auto* step = dynamic_cast<SetupHotkeySelectionView*>(w->currentContent());
        ASSERT_TRUE(step);
        step->findChild<QPushButton*>("fnCard")->click();
        settle();
        check(w, "wizard-5-hotkey-fn", false);
        w->nextButton()->click();
        settle();
        FnKeySettingSheetView* sheet = step->fnKeySettingSheet();
        ASSERT_TRUE(sheet);
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->findChildren<QPushButton*>().back()->click();  // Confirm while the key still has its action
        settle();
        sheet->fitToContent();
        check(sheet, "wizard-5-hotkey-fn-sheet-error");
        sheet->close();
    }
}

// On a 640x400 screen the wizard's window is held to the screen and its steps scroll: each step
// opens at its top with its heading whole in view, also when the step before was scrolled down.
TEST_F(LayoutTest, EveryWizardStepOpensAtItsHeadingOnASmallScreen) {
    trusted = true;
    microphone->current = MicrophoneAuthorization::Status::authorized;
    const QSize small(600, 360);  // 640x400 less the window's frame and a panel
    // The heading is the step's topmost text: whole inside the scrolled view.
    const auto headingInView = [](SetupWizardView* w, const std::string& step) {
        auto* scroll = w->findChild<QScrollArea*>("wizardStepScroll");
        ASSERT_TRUE(scroll && w->currentContent()) << step;
        QLabel* heading = nullptr;
        int top = 0;
        for (auto* label : w->currentContent()->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisibleTo(w)) continue;
            const int y = label->mapTo(scroll->viewport(), QPoint(0, 0)).y();
            if (!heading || y < top) heading = label, top = y;
        }
        ASSERT_TRUE(heading) << step;
        EXPECT_GE(top, 0) << step << ": \"" << heading->text().toStdString() << "\" is cut (scrolled to "
                          << scroll->verticalScrollBar()->value() << ")";
        EXPECT_LE(top + heading->height(), scroll->viewport()->height())
            << step << ": \"" << heading->text().toStdString() << "\" is cut";
        // The heading's texts do not reach past the view's right edge, which does not scroll.
        for (auto* label : heading->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (label->text().isEmpty() || !label->isVisibleTo(w)) continue;
            EXPECT_LE(label->mapTo(scroll->viewport(), QPoint(label->width(), 0)).x(), scroll->viewport()->width())
                << step << ": \"" << label->text().toStdString() << "\" is cut on the right";
        }
    };
    // Views scroll only up and down: what one holds is no wider than the view (the how-to steps of
    // every mode included, whichever the completion step shows), or its right side is cut off.
    const auto fitsAcross = [](SetupWizardView* w, const std::string& step) {
        for (auto* scroll : w->findChildren<QScrollArea*>()) {
            if (!scroll->widget() || !scroll->isVisibleTo(w)) continue;
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width())
                << step << ": " << scroll->objectName().toStdString() << " holds "
                << scroll->widget()->minimumSizeHint().width() << " px at the least";
        }
    };
    // Every wrapped text of the step has the lines it takes at its width, also where it is
    // scrolled out of view (which the screen's check passes over).
    const auto textsWhole = [](SetupWizardView* w, const std::string& step) {
        for (auto* label : w->currentContent()->findChildren<QLabel*>()) {
            if (!label->wordWrap() || label->text().isEmpty() || !label->isVisibleTo(w)) continue;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << step << ": \"" << label->text().toStdString() << "\" is cut";
        }
    };
    for (const char* key : {"welcome", "oauth", "accessibility", "microphone", "hotkey", "model", "complete"}) {
        auto* w = wizard(key, std::nullopt, small);
        if (std::string(key) == "model") answerLanguages();
        check(w, std::string("wizard-small-") + key);
        headingInView(w, key);
        fitsAcross(w, key);
        textsWhole(w, key);
        if (auto* complete = dynamic_cast<SetupCompletionView*>(w->currentContent())) {
            // The how-to steps of each mode, the longest texts among them.
            for (auto mode : SetupCompletionView::allCases) {
                complete->select(mode);
                settle();
                textsWhole(w, "complete, " + SetupCompletionView::rawValue(mode).toStdString());
            }
        }
        // Scrolled to its end (where its controls are), then on to the next step.
        auto* bar = w->findChild<QScrollArea*>("wizardStepScroll")->verticalScrollBar();
        bar->setValue(bar->maximum());
        if (!w->nextButton()->isEnabled() || std::string(key) == "complete") continue;
        w->nextButton()->click();
        settle();
        headingInView(w, std::string("the step after ") + key);
    }
}

TEST_F(LayoutTest, LanguageStepInEveryState) {
    check(wizard("model"), "wizard-6-language-loading", false);
    {
        auto* w = wizard("model", std::string("The AI Model is missing. Please reconfigure the language, and the Model "
                                              "will be downloaded automatically."));
        answerLanguages();
        check(w, "wizard-6-language-message", false);
        auto flow = flows.back();
        flow->selectedLanguage = "de";
        flow->isStoring = true;
        flow->isDownloading = true;
        flow->downloadProgress = 0.4f;
        settle();
        check(w, "wizard-6-language-downloading", false);
        flow->retryMessage = "Connection lost. Retrying download...";
        flow->isRetrying = true;
        settle();
        check(w, "wizard-6-language-retrying", false);
    }
    storeSelectedPreset(true);
    check(wizard("model"), "wizard-6-language-configured", false);
}

TEST_F(LayoutTest, CompletionStepInEachMode) {
    auto* w = wizard("complete");
    auto* step = dynamic_cast<SetupCompletionView*>(w->currentContent());
    ASSERT_TRUE(step);
    check(w, "wizard-7-complete-dictation", false);
    const auto widthOf = [&] { return step->findChild<QWidget*>("instructionsCard")->width(); };
    const int width = widthOf();
    // Nothing moves when the mode changes: the card keeps its place and height.
    const auto cardPlace = [&] {
        QWidget* card = step->findChild<QWidget*>("instructionsCard");
        return QRect(card->mapTo(w, QPoint(0, 0)), card->size());
    };
    const QRect place = cardPlace();
    // As wide as the step allows up to 700 points, the same in every mode.
    EXPECT_GE(width, std::min(Theme::px(600), w->width() - Theme::px(64)));
    for (auto [mode, name] : {std::pair{SetupCompletionView::DictationMode::smartMode, "smart"},
                              std::pair{SetupCompletionView::DictationMode::editMode, "edit"}}) {
        step->select(mode);
        check(w, std::string("wizard-7-complete-") + name, false);
        EXPECT_EQ(widthOf(), width) << name;
        EXPECT_EQ(cardPlace(), place) << name;
    }
}

TEST_F(LayoutTest, PreferencesTabsInEveryState) {
    check(preferences(0), "preferences-1-general");

    check(preferences(1), "preferences-2-languages-empty");
    for (auto [id, language, order] : {std::tuple{"p1", "English", 1}, std::tuple{"p2", "German", 2},
                                       std::tuple{"p3", "Portuguese (Brazil)", 3}}) {
        auto preset = listedPreset(id, language, order);
        std::vector<ModelPreset> all = presets->getSortedModelPresets();
        all.push_back(preset);
        presets->updateModelPresets(all);
    }
    settle();
    presets->setSelectedModelPreset(presets->getSortedModelPresets()[1]);
    settle();
    check(preferences(1), "preferences-2-languages-list");

    {
        auto* w = preferences(1, true);
        check(w, "preferences-2-add-loading");
        answerLanguages();
        check(w, "preferences-2-add-loaded");
        auto flow = flows.back();
        flow->selectedLanguage = "de";
        flow->isStoring = true;
        flow->isFetchingModel = true;
        settle();
        check(w, "preferences-2-add-storing");
        flow->isFetchingModel = false;
        flow->isDownloading = true;
        flow->downloadProgress = 0.6f;
        settle();
        check(w, "preferences-2-add-downloading");
        flow->retryMessage = "Connection lost. Retrying download...";
        flow->isRetrying = true;
        settle();
        check(w, "preferences-2-add-retrying");
        flow->isRetrying = false;
        flow->isDownloading = false;
        flow->isStoring = false;
        flow->errorMessage = "The request timed out.";
        settle();
        check(w, "preferences-2-add-error");
    }

    check(preferences(2), "preferences-3-sound");

    {
        auto* w = preferences(3);
        check(w, "preferences-4-account-loading");
        ASSERT_FALSE(users->fetches.empty());
        users->fetches.back()(User("id", std::string("Maximiliane"), std::string("Oberhausen-Rheinfelden"), "a@b.c"));
        settle();
        check(w, "preferences-4-account");
        auto* account = dynamic_cast<AccountPreferencesView*>(w->findChild<QWidget*>("preferencesDetail"));
        ASSERT_TRUE(account);
        account->findChild<QPushButton*>("removeAccount")->click();
        settle();
        QDialog* sheet = account->removeSheet();
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->adjustSize();
        check(sheet, "preferences-4-account-remove-sheet");
        this->account->removeAccountText = std::string("confirm");
        this->account->isRemovingUser = true;
        settle();
        check(sheet, "preferences-4-account-remove-sheet-removing");
        check(w, "preferences-4-account-removing");
        sheet->hide();
    }
    {
        auto* w = preferences(3);
        ASSERT_FALSE(users->fetches.empty());
        users->fetches.back()(std::unexpected(Error(APIError::unexpectedResponseFormat())));
        settle();
        check(w, "preferences-4-account-failed");
    }
}

TEST_F(LayoutTest, HelpPagesAndFeedbackForm) {
    auto* help = open(new HelpView(temp.defaults(), hotkeys), Theme::windowSize(QSize(800, 600)));
    for (auto [page, name] : {std::pair{HelpPage::dictation, "dictation"}, std::pair{HelpPage::smartMode, "smart-mode"},
                              std::pair{HelpPage::editMode, "edit-mode"}, std::pair{HelpPage::permissions, "coming-soon"}}) {
        help->select(page);
        check(help, std::string("help-") + name);
    }

    auto feedbackModel = std::make_shared<FeedbackViewModel>(api);
    auto* feedback = open(new FeedbackView(feedbackModel), Theme::windowSize(QSize(600, 500)));
    check(feedback, "feedback-1-form");
    feedbackModel->feedbackType = FeedbackType(FeedbackType::issue);
    feedbackModel->message = "The indicator stays on screen after a dictation.";
    feedbackModel->errorMessage = "The Internet connection appears to be offline.";
    settle();
    check(feedback, "feedback-2-failed");
    feedbackModel->errorMessage = std::nullopt;
    feedbackModel->isSubmitting = true;
    settle();
    check(feedback, "feedback-3-sending");
    feedbackModel->isSubmitting = false;
    feedbackModel->showSuccess = true;
    settle();
    check(feedback, "feedback-4-sent");

    // On a 640x400 screen (or one scaled by 2) the window is held to the screen: the form scrolls,
    // and the button and its caption stay clear of the Message field.
    auto* small = open(new FeedbackView(std::make_shared<FeedbackViewModel>(api)), QSize(600, 360));
    check(small, "feedback-5-small-screen");
    auto* message = small->findChild<QPlainTextEdit*>("feedbackMessage");
    auto* submit = small->findChild<QPushButton*>("submitFeedback");
    ASSERT_TRUE(message && submit);
    EXPECT_LE(small->height(), 360) << "the window is not held to the screen";
    EXPECT_GE(message->height(), message->minimumHeight());
    EXPECT_GT(submit->mapTo(small, QPoint(0, 0)).y(), message->mapTo(small, QPoint(0, message->height())).y());
}

TEST_F(LayoutTest, IndicatorNamesTheApplicationInFull) {
    // With the Alt + Space badge beside it, a name such as these is not cut: another program's,
    // and this program's own (its windows are dictated into too).
    for (const char* application : {"Mousepad", "Zantiq Dictation"}) {
        auto front = std::make_shared<FakeContextService>();
        front->context.appName = application;
        auto vm = std::make_shared<StatusIndicatorViewModel>();
        auto* view = new StatusIndicatorView(front, vm);
        auto* indicator = open(view, view->preferredSize());
        for (auto [state, name] : {std::pair{StatusState::recording, "recording"},
                                   std::pair{StatusState::transcribing, "transcribing"},
                                   std::pair{StatusState::postProcessing, "processing"}}) {
            vm->currentState = state;
            settle();
            check(indicator, std::string("indicator-") + name + (application[0] == 'Z' ? "-own" : ""));
        }
    }
}

}  // namespace
}  // namespace zd::test
