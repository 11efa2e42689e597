#pragma once

#include <QObject>

// The theme in force for the window: light or dark. It does not touch the settings store;
// the window reconciles it with "dark_theme" after each build, and the Settings page writes both.
class ThemeProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY isDarkModeChanged)
public:
    using QObject::QObject;

    bool isDarkMode() const { return _isDarkMode; }
    // Notifies also when the value is unchanged: every call is a rebuild request.
    Q_INVOKABLE void setTheme(bool isDarkMode);

Q_SIGNALS:
    void isDarkModeChanged();

private:
    bool _isDarkMode = false;
};
