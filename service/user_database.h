// The host framework's user database, which the service only reads to know
// whether a user exists. The only part of the store that needs Qt's SQL
// module; it rests on nothing of the store but its log lines (service_log.h,
// store_log.h).
#pragma once

#include <QString>

namespace vyx {

// The host framework's own database, which the service only reads.
inline constexpr char kUserDatabase[] = "/opt/vantor/db/vantor.db";

// True when the host framework's user database names `userId` (table
// `user`, column `user_id`). The database is only read: a missing or
// unreadable database answers false and is never created.
bool userExists(const QString &userId, const QString &database = QString::fromLatin1(kUserDatabase));

}  // namespace vyx
