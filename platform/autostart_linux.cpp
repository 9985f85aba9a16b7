#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace lumora::platform {
namespace {

// An Exec argument as the desktop entry format quotes it.
QString quoted(const std::string& arg) {
    QString out = QString::fromStdString(arg);
    out.replace('\\', QLatin1String("\\\\"))
        .replace('"', QLatin1String("\\\""))
        .replace('`', QLatin1String("\\`"))
        .replace('$', QLatin1String("\\$"))
        .replace('%', QLatin1String("%%"));
    return '"' + out + '"';
}

// XDG autostart entries in the user's config folder: lumora.desktop for every login,
// lumora-once.desktop for the next one, which the started program removes again.
class XdgAutostart final : public Autostart {
public:
    explicit XdgAutostart(const std::vector<std::string>& command) {
        QStringList args;
        for (const auto& arg : command) {
            args << quoted(arg);
        }
        exec_ = args.join(' ');
    }

    bool enabled() const override { return QFile::exists(path("lumora.desktop")); }
    bool setEnabled(bool on) override {
        return on ? write("lumora.desktop") : remove("lumora.desktop");
    }
    bool armOnce() override { return enabled() || write("lumora-once.desktop"); }
    void disarmOnce() override { remove("lumora-once.desktop"); }

private:
    static QString path(const char* name) {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/autostart/") + QLatin1String(name);
    }
    static bool remove(const char* name) {
        QFile file(path(name));
        return !file.exists() || file.remove();
    }
    bool write(const char* name) const {
        const QString target = path(name);
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            return false;
        }
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        const QString entry = QStringLiteral(
                                  "[Desktop Entry]\nType=Application\nName=Lumora\nExec=%1\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                                  .arg(exec_);
        file.write(entry.toUtf8());
        return file.commit();
    }

    QString exec_;
};

}  // namespace

std::unique_ptr<Autostart> Autostart::create(const std::vector<std::string>& command) {
    return std::make_unique<XdgAutostart>(command);
}

}  // namespace lumora::platform
