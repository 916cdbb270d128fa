/*
 * Shows engine message boxes as Qt dialogs on the GUI thread, mapping the engine's icon kinds to
 * Qt's. A caller on another thread is blocked by Synchronize until the dialog closes.
 */
#include "Platform/Qt/QtMessageBox.h"

#include <QMessageBox>
#include <QString>

#include "Platform/Qt/QtWindowThread.h"

namespace Platform {

void QtMessageBoxService::Show(const std::u16string& text, const std::u16string& caption,
                               BoxIcon icon) {
  // Capturing by reference holds only because Synchronize does not return before the lambda has
  // run.
  WindowThread.Synchronize([&] {
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    switch (icon) {
      case BoxIcon::Error:
        shown = QMessageBox::Critical;
        break;
      case BoxIcon::Warning:
        shown = QMessageBox::Warning;
        break;
      case BoxIcon::Information:
        shown = QMessageBox::Information;
        break;
      case BoxIcon::None:
        break;
    }
    QMessageBox box(shown, QString::fromStdU16String(caption), QString::fromStdU16String(text),
                    QMessageBox::Ok);
    // Plain text: a server's answer may look like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  });
}

}  // namespace Platform
