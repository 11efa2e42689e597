/*
 * Stores the language code as given, then notifies, so listeners read the new value.
 */
#include "providers/locale_provider.h"

void LocaleProvider::setLocale(const QString &languageCode)
{
    _languageCode = languageCode;
    Q_EMIT localeChanged();
}
