// The service's reading of stored fingers and of the names callers send: the
// finger-file name parser on arbitrary names and user ids, the log form of
// a caller's string, and the finger-file reader on arbitrary file contents.
// A parsed name rebuilds to itself; a logged name is bounded and holds no
// control character, C1 control, format character (category Cf) or line or
// paragraph separator, and plain text that fits is logged as it is; the
// reader gives a file of the finger-file size whole and turns away any
// other size with a zeroed buffer.
//
// Input: a length byte n, then the user id (n bytes, as far as the input
// goes, UTF-8), then the rest, which is both the file name (UTF-8) and the
// file's contents.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "finger_store.h"
#include "fuzz_check.h"
#include "service_log.h"

using zyl::test::require;

namespace {

QString text(const std::uint8_t* data, std::size_t size) {
  return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

void check_name(const QString& name, const QString& user) {
  const auto file = vyx::parseFingerFileName(name, user);
  if (!file) return;
  require(!file->idText.isEmpty() && file->id >= 0);
  for (QChar c : file->idText) require(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
  require(!file->fingerName.isEmpty());
  require(user + QLatin1Char('_') + file->idText + QLatin1Char('_') + file->fingerName == name);
}

// Characters that change how a line shows without showing themselves:
// format characters (the soft hyphen, direction overrides, tags, ...) and
// the line and paragraph separators, in the Basic Multilingual Plane or not.
bool invisible(char32_t code) {
  const QChar::Category category = QChar::category(static_cast<uint>(code));
  return category == QChar::Other_Format || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

// The text's code points, a surrogate pair as one; a lone surrogate as
// itself (0xD800..0xDFFF).
std::vector<char32_t> code_points(const QString& text) {
  std::vector<char32_t> out;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
      ++i;
    } else {
      out.push_back(c.unicode());
    }
  }
  return out;
}

void check_logged(const QString& text) {
  const QByteArray logged = vyx::loggable(text);
  // The bounded prefix and the note of what was left out.
  require(logged.size() <= vyx::kLoggedTextBytes + 24);
  for (int i = 0; i < logged.size(); ++i) {
    const auto c = static_cast<unsigned char>(logged[i]);
    require(c >= 0x20 && c != 0x7F);
    // No C1 control as UTF-8 (C2 80 .. C2 9F).
    if (c == 0xC2 && i + 1 < logged.size()) {
      const auto next = static_cast<unsigned char>(logged[i + 1]);
      require(next < 0x80 || next > 0x9F);
    }
  }
  // Nor any invisible character: those are written as escapes.
  for (char32_t code : code_points(QString::fromUtf8(logged))) require(!invisible(code));
  // Plain text that fits is logged as it is: text without a control, a C1
  // control, a backslash, an invisible character or a lone surrogate.
  const QByteArray utf8 = text.toUtf8();
  const std::vector<char32_t> codes = code_points(text);
  const bool plain = std::all_of(codes.begin(), codes.end(), [](char32_t code) {
    return code >= 0x20 && code != 0x7F && (code < 0x80 || code > 0x9F) && code != U'\\' &&
           (code < 0xD800 || code > 0xDFFF) && !invisible(code);
  });
  if (plain && utf8.size() <= vyx::kLoggedTextBytes) require(logged == utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t n = std::min<std::size_t>(data[0], size - 1);
  const QString user = text(data + 1, n);
  const std::uint8_t* rest = data + 1 + n;
  const std::size_t rest_size = size - 1 - n;
  const QString name = text(rest, rest_size);
  check_name(name, user);
  // The same name under the id it may carry: the common shape "<user>_<digits>_<finger>".
  check_name(user + QStringLiteral("_") + name, user);
  check_logged(name);

  // The contents as a stored finger file of user u: read whole when it has
  // the size the service writes, never read otherwise.
  static QTemporaryDir dir;
  require(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("u"));
  static const bool made = QDir().mkdir(folder) && QFile::setPermissions(folder, QFileDevice::ReadOwner |
                                                                             QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  require(made);
  const QString path = folder + QStringLiteral("/u_01_x");
  {
    QFile f(path);
    require(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(f.write(reinterpret_cast<const char*>(rest), static_cast<qint64>(rest_size)) ==
            static_cast<qint64>(rest_size));
  }
  // Finger files are the service's alone, whatever the umask.
  require(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  const vyx::UserFolder stored = vyx::UserFolder::open(folder);
  const auto files = stored.fingers();
  require(files.size() == 1 && files[0].size == static_cast<qint64>(rest_size));
  std::vector<unsigned char> buffer(3, 0xEE);
  const bool read = stored.read(files[0], buffer);
  require(read == (rest_size == static_cast<std::size_t>(vyx::kFingerFileSize)));
  require(buffer.size() == static_cast<std::size_t>(vyx::kFingerFileSize));
  if (read)
    require(std::equal(rest, rest + rest_size, buffer.begin()));
  else
    require(std::all_of(buffer.begin(), buffer.end(), [](unsigned char v) { return v == 0; }));
  return 0;
}
