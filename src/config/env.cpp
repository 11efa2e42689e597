#include "config/env.h"

#include <QUrl>

// Placeholder until the masked configuration lands.
namespace Env {
QString supabaseUrl()
{
    return QStringLiteral("http://127.0.0.1:54321");
}
QString supabaseAnonKey()
{
    return QStringLiteral("demo-anon-key");
}
QString probeHost()
{
    return QUrl(supabaseUrl()).host();
}
} // namespace Env
