#pragma once

#include "core/DeviceStore.h"

#include <QString>

// User passwords, kept only as a random salt and a slow PBKDF2-HMAC-SHA256
// hash (both Base64 in the user record), and the display title of a role.
// Any thread; verify is deliberately slow (20,000 rounds on the caller's thread).
namespace Auth {

// Gives the record a fresh salt and the matching hash; nothing else changes.
void setPassword(DeviceStore::User &user, const QString &password);

// A user with that name and role, live and archive rights to every camera,
// and the password set.
DeviceStore::User makeUser(const QString &name, const QString &role, const QString &password);

// True when the password matches the record. A record whose salt or hash is
// empty (or decodes to nothing) never matches. The comparison takes the same
// time wherever the first difference lies.
bool verify(const DeviceStore::User &user, const QString &password);

// A record of no user, with a random salt and hash of the real sizes: what a
// login checks an unknown name against, so that it takes the time of a real
// check. No password is taken to match it (the caller ignores the answer).
DeviceStore::User decoy();

// "Администратор" for exactly "admin", else "Оператор" (translated).
QString roleTitle(const QString &role);

} // namespace Auth
