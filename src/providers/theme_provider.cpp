/*
 * Stores the flag before notifying, so listeners read the new theme.
 */
#include "providers/theme_provider.h"

void ThemeProvider::setTheme(bool isDarkMode)
{
    _isDarkMode = isDarkMode;
    Q_EMIT isDarkModeChanged();
}
