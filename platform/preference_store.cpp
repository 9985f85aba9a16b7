// The preference store on QSettings: the user's native store, or an INI file.
#include "platform/preference_store.h"

#include <QSettings>
#include <QString>

namespace lumora::platform {
namespace {

QString qkey(const std::string& key) {
    return QString::fromStdString(key);
}

class SettingsStore final : public PreferenceStore {
public:
    explicit SettingsStore(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

    std::optional<std::string> getString(const std::string& key) const override {
        QVariant v = settings_->value(qkey(key));
        // A list or a map is not a text, even though QVariant would flatten some of them.
        if (!v.isValid() || v.typeId() == QMetaType::QStringList ||
            v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap ||
            !v.canConvert<QString>()) {
            return std::nullopt;
        }
        return v.toString().toStdString();
    }

    std::optional<std::int64_t> getInt(const std::string& key) const override {
        QVariant v = settings_->value(qkey(key));
        if (!v.isValid() || v.typeId() == QMetaType::Bool) {
            return std::nullopt;
        }
        if (v.typeId() == QMetaType::QString) {
            bool ok = false;
            qlonglong n = v.toString().trimmed().toLongLong(&ok);
            return ok ? std::optional<std::int64_t>(n) : std::nullopt;
        }
        bool ok = false;
        qlonglong n = v.toLongLong(&ok);
        return ok ? std::optional<std::int64_t>(n) : std::nullopt;
    }

    std::optional<bool> getBool(const std::string& key) const override {
        QVariant v = settings_->value(qkey(key));
        if (!v.isValid()) {
            return std::nullopt;
        }
        if (v.typeId() == QMetaType::Bool) {
            return v.toBool();
        }
        // INI files hand everything back as text; QVariant::toBool would call "yes" true.
        QString text = v.toString().trimmed().toLower();
        if (text == "true" || text == "1") {
            return true;
        }
        if (text == "false" || text == "0") {
            return false;
        }
        return std::nullopt;
    }

    bool contains(const std::string& key) const override { return settings_->contains(qkey(key)); }

    void setString(const std::string& key, const std::string& value) override {
        settings_->setValue(qkey(key), QString::fromStdString(value));
    }
    void setInt(const std::string& key, std::int64_t value) override {
        settings_->setValue(qkey(key), static_cast<qlonglong>(value));
    }
    void setBool(const std::string& key, bool value) override {
        settings_->setValue(qkey(key), value);
    }
    void remove(const std::string& key) override { settings_->remove(qkey(key)); }

    bool sync() override {
        settings_->sync();
        return settings_->status() == QSettings::NoError;
    }

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace

std::unique_ptr<PreferenceStore> PreferenceStore::create() {
    return std::make_unique<SettingsStore>(std::make_unique<QSettings>("Lumora", "Lumora"));
}

std::unique_ptr<PreferenceStore> PreferenceStore::createAt(const std::string& path) {
    return std::make_unique<SettingsStore>(
        std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat));
}

}  // namespace lumora::platform
