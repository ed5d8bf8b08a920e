// Diagnostics of vyx-fingerprint-driver. Every line goes to syslog at debug
// priority, but for what the store refuses, passes over or cannot remove,
// which goes at warning priority; the identity, options and facility are set
// once by the adaptor's constructor (openServiceLog).
#pragma once

#include <cstdarg>
#include <cstdio>

#include <syslog.h>

#include <QByteArray>
#include <QString>

namespace vyx {

// The identity keeps its trailing blank: it is part of what the framework's
// log filters look for. openlog keeps the pointer, so it must stay alive.
inline constexpr char kLogIdentity[] = "vyx-fingerprint-driver ";

inline void openServiceLog() { openlog(kLogIdentity, LOG_CONS | LOG_PID, LOG_USER); }
inline void closeServiceLog() { closelog(); }

// One printf-style line at LOG_DEBUG.
__attribute__((format(printf, 1, 2))) inline void logDebug(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(LOG_DEBUG, format, args);
  va_end(args);
}

// One printf-style line at LOG_WARNING: for what an administrator must see
// to repair it (the store's refusals), which a default syslog set-up keeps
// while it drops debug lines.
__attribute__((format(printf, 1, 2))) inline void logWarning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(LOG_WARNING, format, args);
  va_end(args);
}

// At most this many bytes of a caller's string go into one log line.
inline constexpr int kLoggedTextBytes = 256;

// Characters that change how a line shows without showing themselves:
// direction overrides and other format characters, and the line and
// paragraph separators, which would split a log line in a viewer.
inline bool isInvisibleControl(uint code) {
  const QChar::Category category = QChar::category(code);
  return category == QChar::Other_Format || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

// A string that a caller sent (or a name found on disk) as it may go into a
// log line: UTF-8, cut after kLoggedTextBytes bytes with the number of UTF-16
// units left out, and every control character written as an escape (\xNN,
// or \uNNNN and \UNNNNNNNN for the C1 controls and the invisible ones
// above), as is a backslash (\\). A log line then stays short enough for the
// log socket (syslog writes a longer one to the console instead) and holds
// nothing a terminal or a log viewer would act on.
inline QByteArray loggable(const QString &text) {
  QByteArray out;
  out.reserve(kLoggedTextBytes + 32);
  int used = 0;
  for (; used < text.size(); ++used) {
    QByteArray piece;
    const QChar c = text.at(used);
    const ushort u = c.unicode();
    char escape[8];
    if (u < 0x20 || u == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      piece = escape;
    } else if (u >= 0x80 && u <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04X", u);
      piece = escape;
    } else if (u == '\\') {
      piece = "\\\\";
    } else if (isInvisibleControl(u)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", u);
      piece = escape;
    } else if (c.isHighSurrogate() && used + 1 < text.size() && text.at(used + 1).isLowSurrogate()) {
      const uint code = QChar::surrogateToUcs4(c, text.at(used + 1));
      if (isInvisibleControl(code)) {
        char wide[12];
        std::snprintf(wide, sizeof wide, "\\U%08X", code);
        piece = wide;
      } else {
        piece = QString(text.constData() + used, 2).toUtf8();
      }
      if (out.size() + piece.size() > kLoggedTextBytes) break;
      out += piece;
      ++used;
      continue;
    } else {
      // A lone surrogate becomes "?".
      piece = QString(c).toUtf8();
    }
    if (out.size() + piece.size() > kLoggedTextBytes) break;
    out += piece;
  }
  if (used < text.size()) out += "...(" + QByteArray::number(text.size() - used) + " more)";
  return out;
}

}  // namespace vyx
