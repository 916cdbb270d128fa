/*
 * Implements the form's plain label and picture controls and the two views through which the
 * update worker writes to a bar or label. A view's setter only stores the value and calls its
 * schedule callback; the window later calls Flush, which copies what is stored to the real widget.
 * Writes between two frames thus reach the widget once, with the last value.
 */
#include "Units/MainWnd/FormControls.h"

#include <QPainter>

#include "Components/ALProgressBar.h"

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setAttribute(Qt::WA_TranslucentBackground);
}

void TLabel::SetCaption(const std::u16string& text) {
  const QString caption = QString::fromStdU16String(text);
  // An equal caption skips setText, so a repeated status text leaves the label untouched.
  if (caption != QLabel::text()) setText(caption);
}

std::u16string TLabel::Caption() const {
  return text().toStdU16String();
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TImage::SetPicture(QImage picture) {
  FPicture = std::move(picture);
  resize(FPicture.size());
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  if (FPicture.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, FPicture);
}

TCoalescedBar::TCoalescedBar(TALProgressBar* bar, std::function<void()> schedule)
    : Bar(bar), Schedule(std::move(schedule)), FPosition(bar->Position()), FMax(bar->Max()) {}

void TCoalescedBar::SetPosition(int64_t position) {
  FPosition = position;
  Schedule();
}

void TCoalescedBar::SetMax(int64_t max) {
  FMax = max;
  Schedule();
}

void TCoalescedBar::Flush() {
  // Unchanged values, as after a write that set the value already shown, leave the bar untouched.
  if (Bar->Max() == FMax && Bar->Position() == FPosition) return;
  // The bar repaints in each writer; here both writes become one paint with the window's.
  Bar->setUpdatesEnabled(false);
  Bar->SetMax(FMax);
  Bar->SetPosition(FPosition);
  Bar->setUpdatesEnabled(true);
}

TCoalescedLabel::TCoalescedLabel(TLabel* label, std::function<void()> schedule)
    : Label(label), Schedule(std::move(schedule)) {}

void TCoalescedLabel::SetCaption(const std::u16string& text) {
  Pending = text;
  HasPending = true;
  Schedule();
}

void TCoalescedLabel::Flush() {
  // Cleared before the write, so each pending caption is handed to the label once.
  if (!HasPending) return;
  HasPending = false;
  Label->SetCaption(Pending);
}
