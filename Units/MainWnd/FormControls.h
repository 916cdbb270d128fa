#pragma once
// The plain controls of the launcher's form beside the skinned ones: a text label that the
// update worker writes to, and the picture that fills the window. Window thread only.

#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "Units/DownloaderThread/Controls.h"

class QPaintEvent;
class TALProgressBar;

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

// What the update worker sees of a progress bar: the values as the worker set them, shown on
// the real bar when the window draws its next frame. The bar itself repaints on every write,
// which per received chunk would make the window the limit of the transfer.
class TCoalescedBar : public IProgressBar {
 public:
  // `schedule` asks the window for its next frame; the window then calls Flush.
  TCoalescedBar(TALProgressBar* bar, std::function<void()> schedule);

  void SetPosition(int64_t position) override;
  void SetMax(int64_t max) override;
  int64_t Position() const override { return FPosition; }
  int64_t Max() const override { return FMax; }
  // Shows the values on the bar; the bar is drawn with the window's next paint.
  void Flush();

 private:
  TALProgressBar* Bar;
  std::function<void()> Schedule;
  int64_t FPosition;
  int64_t FMax;
};

// What the update worker sees of a label: the tag and visibility reach the label at once, the
// caption with the window's next frame (the last one set wins).
class TCoalescedLabel : public ILabel {
 public:
  TCoalescedLabel(TLabel* label, std::function<void()> schedule);

  void SetCaption(const std::u16string& text) override;
  void SetTag(int32_t tag) override { Label->SetTag(tag); }
  void SetVisible(bool visible) override { Label->SetVisible(visible); }
  // Shows a caption that is still pending.
  void Flush();

 private:
  TLabel* Label;
  std::function<void()> Schedule;
  std::u16string Pending;
  bool HasPending = false;
};
