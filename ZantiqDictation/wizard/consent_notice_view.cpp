/*
 * Builds the consent block under the sign-in buttons: a caption line about age and a rich-text
 * line with two links. The links carry only the tokens "terms" and "privacy". A click maps its
 * token to a slug read from the configuration, builds the page address from the configured
 * website, and hands it to the UrlLauncher. Every configuration read falls back to a built-in
 * default, so a missing or non-text entry still yields an address.
 */
#include "wizard/consent_notice_view.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/config_manager.h"
#include "platform/url_launcher.h"
#include "ui/theme.h"
#include "ui/theme.h"

namespace zd {

namespace {
// The website's address of this deployment, used when the configuration has none.
constexpr const char* kDefaultWebsite = "https://zantiqdictation.com";

// Shared look of both caption lines: centred, wrapping, caption font, in the palette's placeholder
// colour.
QLabel* captionLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(Theme::font(TextStyle::caption));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QPalette p = label->palette();
    // Only this label's palette changes, so the muted colour does not spread to other widgets.
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    label->setPalette(p);
    return label;
}
}  // namespace

ConsentNoticeView::ConsentNoticeView(std::shared_ptr<ConfigManager> config, std::shared_ptr<UrlLauncher> opener,
                                     QWidget* parent)
    : QWidget(parent), config_(std::move(config)), opener_(std::move(opener)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::px(4));
    auto* age = captionLabel(this);
    // The age sentence is shown as plain text, so nothing in its translation is read as markup.
    age->setTextFormat(Qt::PlainText);
    age->setText(tr("By logging in, you confirm you are at least 16 years old"));
    layout->addWidget(age);
    auto* links = captionLabel(this);
    links->setObjectName("legalLinks");
    links->setTextFormat(Qt::RichText);
    const QString accent = Theme::color(Theme::Role::accent).name();
    // Each translated piece is HTML-escaped before it goes into the markup, so an ampersand or
    // bracket in a translation cannot break the links. %2 is the accent colour's name and is used
    // for both links.
    links->setText(QString("%1<a href=\"terms\" style=\"color:%2; text-decoration:none\">%3</a>%4"
                           "<a href=\"privacy\" style=\"color:%2; text-decoration:none\">%5</a>.")
                       .arg(tr("and agree to our ").toHtmlEscaped(), accent, tr("Terms of Service").toHtmlEscaped(),
                            tr(" and ").toHtmlEscaped(), tr("Privacy Policy").toHtmlEscaped()));
    links->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(links, &QLabel::linkActivated, this,
            [this](const QString& link) { openLegalPage(link == "terms" ? termsSlug() : privacySlug()); });
    layout->addWidget(links);
}

std::string ConsentNoticeView::configText(const char* keyPath, const std::string& fallback) const {
    // The stored value is used only when it is a string; a missing key or a value of another type
    // returns the fallback.
    if (auto value = config_->get(keyPath, ConfigValue(fallback)))
        if (auto text = value->asString()) return *text;
    return fallback;
}

std::string ConsentNoticeView::websiteURL() const {
    const std::string text = configText("website", kDefaultWebsite);
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) return text;
    return "https://" + text;
}

std::string ConsentNoticeView::termsSlug() const { return configText("legal.terms_slug", "terms-of-service"); }
std::string ConsentNoticeView::privacySlug() const { return configText("legal.privacy_slug", "privacy-policy"); }

std::string ConsentNoticeView::legalPageURL(const std::string& slug) const {
    std::string base = websiteURL();
    // Only one trailing slash is dropped, so "/legal/" is not joined with a double slash.
    if (!base.empty() && base.back() == '/') base.pop_back();
    // Characters that cannot stand in a path are escaped; the slug's own slashes stay.
    const QString component = QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(slug + ".html"), "/"));
    // For example, slug "terms-of-service" gives "<website>/legal/terms-of-service.html", and slug
    // "a b/c" gives "<website>/legal/a%20b/c.html".
    return base + "/legal/" + component.toStdString();
}

void ConsentNoticeView::openLegalPage(const std::string& slug) { opener_->open(legalPageURL(slug)); }

}  // namespace zd
