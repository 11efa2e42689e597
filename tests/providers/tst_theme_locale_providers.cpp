// The window's theme and language notifiers: every set is a rebuild request, changed or not.

#include "providers/locale_provider.h"
#include "providers/theme_provider.h"
#include "support/test_environment.h"

#include <QSignalSpy>

class TestThemeLocaleProviders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void themeStartsLightAndNotifiesEverySet()
    {
        ThemeProvider theme;
        QCOMPARE(theme.isDarkMode(), false);
        QSignalSpy spy(&theme, &ThemeProvider::isDarkModeChanged);
        // The theme is already light, so this set changes nothing and must still emit.
        theme.setTheme(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(theme.isDarkMode(), false);
        theme.setTheme(true);
        theme.setTheme(true);
        // One signal from the set to false and two from the repeated set to true.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(theme.isDarkMode(), true);
    }

    void localeStartsEnglishAndNotifiesEverySet_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("fr") << QStringLiteral("fr");
        QTest::newRow("en again") << QStringLiteral("en");
        // No fallback to English is expected: both getters return the code as it went in.
        QTest::newRow("unsupported, kept as given") << QStringLiteral("de");
    }
    void localeStartsEnglishAndNotifiesEverySet()
    {
        QFETCH(QString, code);
        // Each row gets a new provider, so "en again" sets the value it already holds.
        LocaleProvider locale;
        QCOMPARE(locale.languageCode(), QStringLiteral("en"));
        QCOMPARE(locale.locale(), QStringLiteral("en"));
        QSignalSpy spy(&locale, &LocaleProvider::localeChanged);
        locale.setLocale(code);
        locale.setLocale(code);
        // The second call repeats the first, so one of the two signals comes without a change in
        // every row.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(locale.languageCode(), code);
        QCOMPARE(locale.locale(), code);
    }
};

KORVANE_TEST_MAIN(TestThemeLocaleProviders)
#include "tst_theme_locale_providers.moc"
