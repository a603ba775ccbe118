// A link label: shows an address, changes colour (and optionally underlines)
// under the mouse, and opens the address with the desktop's handler on click
// (mail addresses in the mail program, web addresses in the browser).
#pragma once

#include <QColor>
#include <QLabel>
#include <QUrl>
#include <functional>

namespace vx::ui {

class TAsUrlLabel : public QLabel {
    Q_OBJECT
public:
    TAsUrlLabel(QWidget* parent, const QString& text, const QUrl& url, const QRect& bounds);

    void SetColors(const QColor& normal, const QColor& hover);
    void SetUnderlineOnHover(bool value) { underlineOnHover_ = value; }
    const QUrl& Url() const { return url_; }

    // Opens the address (as a click does).
    void Open();

    // Replaces the desktop's handler (tests); an empty function restores it.
    static void SetOpener(std::function<void(const QUrl&)> opener);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Apply(bool hover);
    QUrl url_;
    QColor normal_;
    QColor hover_;
    bool underlineOnHover_ = false;
};

}  // namespace vx::ui
