#pragma once

#include <QString>
#include <QtGlobal>

// The program-wide diagnostic log "streams.log" in the configuration directory:
// every subsystem appends lines here and FFmpeg's own messages are routed in.
// Every line is stripped of passwords and credentials before it reaches the
// disk. All functions may be called from any thread at any time; one mutex
// serialises the file, its rotation and the FFmpeg repeat table.
namespace StreamLog {

// Opens the log (creating the configuration directory first), writes the
// start line and the lines kept for it, and routes FFmpeg's log output here:
// verbose messages when debug is on, else warnings and worse. The file is
// readable and writable by its owner alone: it names cameras, their
// addresses and users. Called once, early in main. A failure to open is
// silent: every later line is dropped.
void init(bool debug);

// Masks the text and appends it as one time-stamped line, flushed at once.
// Does nothing before init or when the file could not be opened.
void write(const QString &text);

// As write, but a line written before init is kept, with the time it was
// written at, and goes into the file right after init's start line: for what
// is learnt before the log can open (the configuration folder it opens in is
// made first). Past kMaxKeptLines further early lines are dropped.
void writeOrKeep(const QString &text);
inline constexpr int kMaxKeptLines = 64;

// Full path of the log file; empty before init.
QString path();

// Secrets shorter than this are masked by the structural rules of mask only.
// A value of one to three characters turns up all over ordinary text (digits,
// ports, short words): masking every copy would make the log unreadable while
// hiding little. From four on, every "***" put in its place also shortens the
// line, so masking repeats until nothing is left to find and always ends.
inline constexpr int kMinSecretLength = 4;

// Remembers a secret the program uses for a connection (a device password, the
// recording service's password or token, the certificate password): from now
// on mask replaces every copy of it. Called where such a value is opened or
// set. Held in memory only, never written anywhere; shorter values than
// kMinSecretLength are ignored.
void addSecret(const QString &secret);

// The text with every copy of a known secret, as it is or percent-encoded (any
// mix of encoded and plain characters, hex digits in either case, a blank also
// as "+"), replaced by "***" (copies that overlap or touch by one "***"); then
// URL user-info passwords, "password=" values and the values of Authorization /
// Proxy-Authorization header lines. Secrets go first: a password put verbatim
// into an address may hold "&", blanks or "@", so the structural rules can cut
// it short and leave its tail, and would then hide where it began. Used for
// every line; public so that the rules can be checked directly.
QString mask(QString text);

// Test seams. setClockForTest replaces the clock (milliseconds since the epoch)
// that measures the FFmpeg repeat window; nullptr restores the system clock.
// resetForTest closes the log, forgets its path, the repeat table and the
// kept lines and hands FFmpeg's log back to its default output, as before
// init, and forgets the secrets; init may then run again (with another
// configuration directory).
void setClockForTest(qint64 (*now)());
void resetForTest();

} // namespace StreamLog
