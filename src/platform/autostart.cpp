#include "platform/autostart.h"

#include "app/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace {

#ifdef Q_OS_WIN
const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunValue = QStringLiteral("Korvane Cloud Sync");

// A Run value is a command line as CreateProcess reads it: the program quoted (a Windows path
// holds no quotation mark), then the arguments, which are ours and plain.
QString runCommand(const Autostart::Launch &launch)
{
    QString command = QLatin1Char('"') + QDir::toNativeSeparators(launch.program) + QLatin1Char('"');
    for (const QString &argument : launch.arguments)
        command += QLatin1Char(' ') + argument;
    return command;
}
#else
// Characters that make the desktop entry's Exec split or expand an argument unless it is quoted.
bool reserved(QChar c)
{
    static const QString characters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return characters.contains(c);
}

QString quotedArgument(const QString &argument)
{
    QString text = argument;
    // A literal percent sign; single ones are field codes (%f, %u …) the launcher expands.
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!text.isEmpty() && std::none_of(text.begin(), text.end(), reserved))
        return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// The [Desktop Entry] group's value of `key`, unescaped only as far as true/false need; none
// when absent.
std::optional<QString> entryValue(const QString &text, const QString &key)
{
    bool inMainGroup = false;
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}
#endif

} // namespace

Autostart::Autostart(Launch launch, QString name) : _launch(std::move(launch)), _name(std::move(name)) {}

Autostart Autostart::forThisProgram()
{
    return Autostart({QCoreApplication::applicationFilePath(), {kHiddenOption}});
}

#ifdef Q_OS_WIN

QString Autostart::location() const
{
    return kRunKey + QLatin1Char('\\') + kRunValue;
}

bool Autostart::isEnabled() const
{
    const QSettings run(kRunKey, QSettings::NativeFormat);
    return !run.value(kRunValue).toString().isEmpty();
}

bool Autostart::setEnabled(bool enabled, QString *error)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    if (enabled)
        run.setValue(kRunValue, runCommand(_launch));
    else
        run.remove(kRunValue);
    run.sync();
    if (run.status() != QSettings::NoError || isEnabled() != enabled) {
        if (error)
            *error = QStringLiteral("The Run key of the registry could not be changed");
        return false;
    }
    return true;
}

#else

QString Autostart::location() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + _name + QStringLiteral(".desktop");
}

QString Autostart::execValue(const Launch &launch)
{
    QStringList parts;
    parts << quotedArgument(launch.program);
    for (const QString &argument : launch.arguments)
        parts << quotedArgument(argument);
    // The value is a string of the entry: its own escape for the backslash comes on top.
    return parts.join(QLatin1Char(' ')).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

QString Autostart::desktopEntry(const Launch &launch)
{
    if (hasControlCharacter(launch.program) ||
        std::any_of(launch.arguments.begin(), launch.arguments.end(), hasControlCharacter))
        return {};
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Korvane Cloud Sync\n"
                          "Comment=Keeps the mobile app's copy of the shop's inventory up to date\n"
                          "Comment[fr]=Tient à jour la copie de l'inventaire de la boutique pour "
                          "l'application mobile\n"
                          "Exec=") +
           execValue(launch) +
           // Once the program is gone (the package removed), the desktop passes the entry over
           // instead of failing to start it at every sign-in.
           QStringLiteral("\nTryExec=") +
           QString(launch.program).replace(QLatin1Char('\\'), QStringLiteral("\\\\")) +
           QStringLiteral("\n"
                          "Icon=korvane-cloud-sync\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

bool Autostart::isEnabled() const
{
    QFile file(location());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    // Switched off by the desktop's own panel, without removing the file.
    if (entryValue(text, QStringLiteral("Hidden")) == QStringLiteral("true") ||
        entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false"))
        return false;
    return entryValue(text, QStringLiteral("Exec")).has_value();
}

bool Autostart::setEnabled(bool enabled, QString *error)
{
    const QString path = location();
    const auto failed = [error](const QString &reason) {
        if (error)
            *error = reason;
        qCWarning(lcApp).noquote() << "Start with the computer:" << reason;
        return false;
    };
    if (!enabled) {
        const QFileInfo info(path);
        if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
            return failed(QStringLiteral("%1 could not be removed").arg(path));
        return true;
    }
    const QString entry = desktopEntry(_launch);
    if (entry.isEmpty())
        return failed(QStringLiteral("the program's path %1 cannot be written in a desktop entry")
                          .arg(_launch.program));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failed(QStringLiteral("the folder %1 could not be made").arg(QFileInfo(path).absolutePath()));
    // Replaced whole, or left as it was: a half-written entry would start nothing.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(QStringLiteral("%1: %2").arg(path, file.errorString()));
    file.write(entry.toUtf8());
    if (!file.commit())
        return failed(QStringLiteral("%1: %2").arg(path, file.errorString()));
    qCInfo(lcApp).noquote() << "Start with the computer: entry written to" << path;
    return true;
}

#endif
