#pragma once
// The plain controls of the launcher's form beside the skinned ones: a text label that the
// update worker writes to, and the picture that fills the window. Window thread only.

#include <QImage>
#include <QLabel>
#include <QWidget>
#include <cstdint>

#include "Units/DownloaderThread/Controls.h"

class QPaintEvent;

// A label of the form. Its Tag is the index of the message it shows (the status line) or 1 to
// mark a drag area; mouse presses go on to the window.
class TLabel : public QLabel, public ILabel {
  Q_OBJECT

 public:
  explicit TLabel(QWidget* parent = nullptr);

  void SetCaption(const std::u16string& text) override;
  std::u16string Caption() const;
  void SetTag(int32_t tag) override { FTag = tag; }
  int32_t Tag() const { return FTag; }
  void SetVisible(bool visible) override { setVisible(visible); }

 private:
  int32_t FTag = 1;
};

// A picture drawn at the control's top-left corner as it is (premultiplied alpha kept).
class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent = nullptr);
  void SetPicture(QImage picture);
  const QImage& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FPicture;
};
