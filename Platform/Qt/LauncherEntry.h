#pragma once
// The taskbar progress of the Qt front end: the desktop's launcher-entry progress, sent as
// com.canonical.Unity.LauncherEntry signals on the session bus (KDE Plasma, Ubuntu's dock and
// Dash-to-Dock show it on the application's icon).

#include <QString>
#include <memory>

#include "Units/DownloaderThread/Controls.h"

namespace Platform {

class LauncherEntryProgress : public ITaskbarProgress {
 public:
  // A progress for the application with that desktop id (the desktop file's name without
  // ".desktop"), or null when no session bus is reachable. GUI thread.
  static std::unique_ptr<LauncherEntryProgress> Create(const QString& desktopId);

  void SetProgressValue(int64_t completed, int64_t total) override;
  void SetProgressState(TaskbarState state) override;

 private:
  explicit LauncherEntryProgress(const QString& desktopId);
  void Send(bool sendProgress);

  QString AppUri;
  QString ObjectPath;
  bool Visible = false;
  int PerMille = -1;  // the last value sent; signals go out only when it changes
};

}  // namespace Platform
