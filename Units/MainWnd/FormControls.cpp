#include "Units/MainWnd/FormControls.h"

#include <QPainter>

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setAttribute(Qt::WA_TranslucentBackground);
}

void TLabel::SetCaption(const std::u16string& text) {
  const QString caption = QString::fromStdU16String(text);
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
