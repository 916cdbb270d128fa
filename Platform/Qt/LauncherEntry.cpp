/*
 * Shows the window's progress on the desktop's dock by sending LauncherEntry Update signals on the
 * session bus. Create gives null when neither a bus address nor a runtime folder is set, or when
 * the session bus does not connect. SetProgressValue and SetProgressState keep the last per-mille
 * value and the visibility, and call Send only when something shown changes.
 */
#include "Platform/Qt/LauncherEntry.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace Platform {

std::unique_ptr<LauncherEntryProgress> LauncherEntryProgress::Create(const QString& desktopId) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
      qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
    return nullptr;
  if (!QDBusConnection::sessionBus().isConnected()) return nullptr;
  return std::unique_ptr<LauncherEntryProgress>(new LauncherEntryProgress(desktopId));
}

LauncherEntryProgress::LauncherEntryProgress(const QString& desktopId)
    : AppUri(QStringLiteral("application://") + desktopId + QStringLiteral(".desktop")) {
  // Any object path will do; docks read the application from the first argument.
  ObjectPath = QStringLiteral("/com/canonical/unity/launcherentry/") +
               QString::fromLatin1(
                   QCryptographicHash::hash(AppUri.toUtf8(), QCryptographicHash::Md5).toHex());
}

void LauncherEntryProgress::SetProgressValue(int64_t completed, int64_t total) {
  int perMille = 0;
  // Progress of 250 out of 1000 gives 250, and 1 out of 3 gives 333 (truncated); reaching or
  // passing the total gives 1000, and zero or negative numbers give 0. The long double keeps
  // completed * 1000 from overflowing int64.
  if (total > 0 && completed > 0)
    perMille = completed >= total
                   ? 1000
                   : static_cast<int>(static_cast<long double>(completed) * 1000 / total);
  // A value shown makes the progress visible, as a taskbar button's progress does.
  const bool changed = perMille != PerMille || !Visible;
  PerMille = perMille;
  Visible = true;
  if (changed) Send(true);
}

void LauncherEntryProgress::SetProgressState(TaskbarState state) {
  const bool visible = state == TaskbarState::Normal;
  if (visible == Visible) return;
  Visible = visible;
  // Becoming visible sends the stored value again unless none has been set yet (PerMille still
  // -1); hiding sends only the visibility.
  Send(visible && PerMille >= 0);
}

void LauncherEntryProgress::Send(bool sendProgress) {
  QDBusMessage signal = QDBusMessage::createSignal(
      ObjectPath, QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress-visible"), Visible);
  if (sendProgress) properties.insert(QStringLiteral("progress"), PerMille / 1000.0);
  signal << AppUri << properties;
  QDBusConnection::sessionBus().send(signal);
}

}  // namespace Platform
