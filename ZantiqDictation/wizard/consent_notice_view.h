#pragma once

#include <QWidget>
#include <memory>
#include <string>

namespace zd {

class ConfigManager;
class UrlLauncher;

// The age line and the links to the terms and the privacy policy on the website.
class ConsentNoticeView : public QWidget {
public:
    ConsentNoticeView(std::shared_ptr<ConfigManager> config, std::shared_ptr<UrlLauncher> opener,
                      QWidget* parent = nullptr);

    // The configured website, "https://" put in front when it has no scheme.
    std::string websiteURL() const;
    std::string termsSlug() const;
    std::string privacySlug() const;
    // The page "<slug>.html" under "legal" of the website; the open's outcome is not reported.
    std::string legalPageURL(const std::string& slug) const;
    void openLegalPage(const std::string& slug);

private:
    std::string configText(const char* keyPath, const std::string& fallback) const;

    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<UrlLauncher> opener_;
};

}  // namespace zd
