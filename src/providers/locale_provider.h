#pragma once

#include <QObject>
#include <QString>

// The interface language in force for the window, as a bare language code ("en", "fr", or
// whatever was stored). Texts fall back to English for any code without a translation; the
// code itself is shown as stored. The settings store is left to the window and the Settings page.
class LocaleProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)
    Q_PROPERTY(QString languageCode READ languageCode NOTIFY localeChanged)
public:
    using QObject::QObject;

    QString locale() const { return _languageCode; }
    QString languageCode() const { return _languageCode; }
    // Notifies also when the value is unchanged: every call is a rebuild request.
    Q_INVOKABLE void setLocale(const QString &languageCode);

Q_SIGNALS:
    void localeChanged();

private:
    QString _languageCode = QStringLiteral("en");
};
