/*
 * Wraps an optional web view that shows a news page over the form. With VARNHOLT_NEWS_PANEL
 * defined, the constructor builds an in-memory profile, a page that refers navigations and new
 * windows back to the panel, and a hidden view; otherwise Available is false, View is null and the
 * other methods do nothing. Navigations load inside the panel until the first successful load,
 * which shows the view and emits Shown; after that, link targets go to the OpenAddress callback.
 */
#include "Units/MainWnd/NewsPanel.h"

#include <QTimer>
#include <QWidget>

#include "Platform/MessageBox.h"

#ifdef VARNHOLT_NEWS_PANEL
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

// The page decides its navigations and new windows through the panel.
class NewsPage : public QWebEnginePage {
 public:
  NewsPage(QWebEngineProfile* profile, TNewsPanel& panel) : QWebEnginePage(profile), Panel(panel) {}

 protected:
  // Returning false cancels the navigation, so the page stays where it is.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return Panel.BeforeNavigate(url);
  }
  // Returning nullptr creates no window, so the request is dropped after the panel has been told.
  QWebEnginePage* createWindow(WebWindowType) override {
    Panel.NewWindow();
    return nullptr;
  }

 private:
  TNewsPanel& Panel;
};

struct TNewsPanel::Browser {
  QWebEngineProfile* Profile = nullptr;
  NewsPage* Page = nullptr;
  QWebEngineView* View = nullptr;
};
#else
struct TNewsPanel::Browser {};
#endif

TNewsPanel::TNewsPanel(QWidget* form, QRect bounds, std::function<void(const QUrl&)> openAddress)
    : QObject(form), OpenAddress(std::move(openAddress)) {
#ifdef VARNHOLT_NEWS_PANEL
  Engine = new Browser;
  // A profile without a storage name keeps nothing on disk: no cache, no cookies.
  Engine->Profile = new QWebEngineProfile(this);
  Engine->Profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  Engine->Profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  // The view's Qt parent is the form, not the panel, so it is placed and deleted with the form.
  Engine->View = new QWebEngineView(form);
  Engine->Page = new NewsPage(Engine->Profile, *this);
  Engine->View->setPage(Engine->Page);
  Engine->View->setGeometry(bounds);
  Engine->View->setContextMenuPolicy(Qt::NoContextMenu);
  Engine->View->hide();
  connect(Engine->Page, &QWebEnginePage::loadFinished, this, &TNewsPanel::DocumentComplete);
#else
  (void)form;
  (void)bounds;
#endif
}

TNewsPanel::~TNewsPanel() {
#ifdef VARNHOLT_NEWS_PANEL
  if (Engine) {
    // The page goes before its profile.
    if (Engine->View) Engine->View->setPage(nullptr);
    // The page has no Qt parent, so it is deleted here; the profile, a child of this panel, goes
    // afterwards with the panel's other children.
    delete Engine->Page;
  }
#endif
  delete Engine;
}

bool TNewsPanel::Available() {
#ifdef VARNHOLT_NEWS_PANEL
  return true;
#else
  return false;
#endif
}

QWidget* TNewsPanel::View() const {
#ifdef VARNHOLT_NEWS_PANEL
  return Engine ? Engine->View : nullptr;
#else
  return nullptr;
#endif
}

void TNewsPanel::Navigate(const QUrl& address) {
#ifdef VARNHOLT_NEWS_PANEL
  if (!Engine || address.isEmpty()) return;
  QWebEngineHttpRequest request(address);
  // Both headers ask for a fresh copy of the news page rather than a cached one.
  request.setHeader("Cache-Control", "no-cache");
  request.setHeader("Pragma", "no-cache");
  Engine->View->load(request);
#else
  (void)address;
#endif
}

bool TNewsPanel::BeforeNavigate(const QUrl& address) {
  // Before the page is complete its own redirects and frames load inside the panel.
  if (!Loaded) return true;
  OpenAddress(address);
  return false;
}

void TNewsPanel::NewWindow() {
  if (!Loaded) return;
  QString current;
#ifdef VARNHOLT_NEWS_PANEL
  current = Engine->Page->url().toString();
#endif
  // The box waits for the player; it is shown once the browser's call has returned.
  QTimer::singleShot(0, this, [current] {
    Platform::ShowMessageBox(current.toStdU16String(), u"NewWindow2",
                             Platform::BoxIcon::Information);
  });
}

void TNewsPanel::DocumentComplete(bool ok) {
  // A failed load leaves the view hidden and Loaded false, so a later successful load can still
  // show it; loads after the first success do nothing here.
  if (!ok || Loaded) return;
  Loaded = true;
  if (QWidget* view = View()) {
    view->show();
    view->raise();
    if (view->parentWidget()) view->parentWidget()->update();
  }
  emit Shown();
}
