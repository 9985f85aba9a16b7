// The preference store on QSettings: the user's native store, or an INI file.
#include "platform/preference_store.h"

#include <QSettings>
#include <QString>

#include <functional>

namespace lumora::platform {
namespace {

QString qkey(const std::string& key) {
    return QString::fromStdString(key);
}

using SettingsFactory = std::function<std::unique_ptr<QSettings>()>;

class SettingsStore final : public PreferenceStore {
public:
    explicit SettingsStore(SettingsFactory factory)
        : factory_(std::move(factory)), settings_(factory_()) {}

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
        if (settings_->status() != QSettings::NoError) {
            renew();
        }
        settings_->sync();
        return settings_->status() == QSettings::NoError;
    }

private:
    // QSettings keeps its first error for good, so every later sync would report failure
    // even once the disk accepts it again. A fresh object over the same store, given this
    // one's view (the values that never reached the disk included), reports on itself.
    void renew() {
        std::unique_ptr<QSettings> fresh = factory_();
        for (const QString& key : fresh->allKeys()) {
            if (!settings_->contains(key)) {
                fresh->remove(key);
            }
        }
        for (const QString& key : settings_->allKeys()) {
            fresh->setValue(key, settings_->value(key));
        }
        settings_ = std::move(fresh);
    }

    SettingsFactory factory_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace

std::unique_ptr<PreferenceStore> PreferenceStore::create() {
    return std::make_unique<SettingsStore>(
        [] { return std::make_unique<QSettings>("Lumora", "Lumora"); });
}

std::unique_ptr<PreferenceStore> PreferenceStore::createAt(const std::string& path) {
    return std::make_unique<SettingsStore>([file = QString::fromStdString(path)] {
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    });
}

}  // namespace lumora::platform
