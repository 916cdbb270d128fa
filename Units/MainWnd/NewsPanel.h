#pragma once
// The news panel: the operator's news page in an embedded browser over the panel's place.
// Hidden until the page has loaded; from then on it stays on that page: links go to the
// user's browser and pop-ups are refused with a box. GUI thread only.

#include <QObject>
#include <QRect>
#include <QUrl>
#include <functional>

class QWidget;

class TNewsPanel : public QObject {
  Q_OBJECT

 public:
  // `openAddress` hands an address to the user's browser. The panel is a child of `form`,
  // placed at `bounds`, hidden.
  TNewsPanel(QWidget* form, QRect bounds, std::function<void(const QUrl&)> openAddress);
  ~TNewsPanel() override;

  // Starts loading `address` (not from any cache). An empty address loads nothing.
  void Navigate(const QUrl& address);

  bool NewsLoaded() const { return Loaded; }
  // The browser's widget, or null in a build without a browser.
  QWidget* View() const;

  // False in a build without a browser engine: the panel never shows.
  static bool Available();

 signals:
  void Shown();

 private:
  friend class NewsPage;
  // A navigation the page asks for: true lets it happen inside the panel.
  bool BeforeNavigate(const QUrl& address);
  // A new window the page asks for (refused: null).
  void NewWindow();
  void DocumentComplete(bool ok);

  std::function<void(const QUrl&)> OpenAddress;
  bool Loaded = false;
  struct Browser;
  Browser* Engine = nullptr;
};
