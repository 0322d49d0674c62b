/*
 * Table-driven tests that pin the exact output of the redaction functions for log text,
 * identifiers, paths, media file names and JSON filename values. Most of them fill a list of input
 * and expected pairs and send it through one loop, so a new rule usually needs only a new row. The
 * expected strings are written out literally, which makes a changed placeholder or separator show
 * up as a failure here. No state is shared between tests apart from one constant sample token.
 */
#include "diagnostics/log_redaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/name_redaction.h"

namespace corvanta::diagnostics {
namespace {

// One table row, filled by position: the text given to the function under test, then the result
// compared with it byte for byte.
struct Case {
  std::string input;
  std::string expected;
};

// The tail holds '-', '_' and a digit as well as letters, so a matcher that accepted letters alone
// would fail the rows using this value. The row "cvt_short" is the counterpart: the prefix without
// the length is left as it is.
const std::string kDeviceToken = "cvt_" + std::string(40, 'A') + "-_9";  // 4 + 43 characters

TEST(RedactLogText, RewritesEachLineTokenByToken) {
  const std::vector<Case> cases = {
      // Splitting and joining.
      {"", ""},
      {" \t  ", ""},
      {"a\t   b", "a b"},
      {"a\u3000b\u00a0c", "a b c"},
      // Bearer words, also glued to a key or after a colon.
      {"Authorization: Bearer abc", "Authorization: Bearer [redacted]"},
      {"auth bearer, secret", "auth Bearer [redacted]"},
      {"then Bearer", "then Bearer"},
      {"Bearer Bearer x", "Bearer [redacted] x"},
      {"authorization=Bearer tok", "authorization=[redacted] [redacted]"},
      {"Authorization:Bearer tok next", "Authorization:Bearer [redacted] next"},
      {"header=BEARER. tok", "header=BEARER. [redacted]"},
      // Phrase keys swallow every following token without a key.
      {"device_name=Kitchen iPad status=ok", "device_name=[redacted] status=ok"},
      {"file=My Photo.JPG status=ok", "file=[media-file].jpg status=ok"},
      {"path= C:\\A B", "path=[local-path]"},
      {"display_name=a b =c (d", "display_name=[redacted]"},
      {"PATH=C:\\x", "PATH=[local-path]"},
      // The key table.
      {"token=abc key=1 pairing_code=123456", "token=[redacted] key=[redacted] pairing_code=[redacted]"},
      {"url=https://10.0.0.2:8765/x pairing_url=corvanta://pair?c=1",
       "url=[receiver-url] pairing_url=[pairing-url]"},
      {"hash=abc sha256=def", "hash=[sha256] sha256=[sha256]"},
      {"target=/api/v1/library/resources?cursor=abc", "target=/api/v1/library/resources"},
      {"upload_id=", "upload_id=empty"},
      {"device_id=\u00e4\u00f6\u00fc\u00df1234", "device_id=id:8"},
      {"resource_id=abcdefghijkl", "resource_id=abcd...ijkl"},
      {"=value status=ok", "=value status=ok"},
      {"next=https://example.com/x", "next=https://example.com/x"},
      // Address keys: socket address, then bare IP, else the fallback.
      {"(peer=10.0.0.5", "(peer=10.0.0.xx"},
      {"(peer=10.0.0.5)", "(peer=[address-redacted]"},
      {"peer=192.168.1.20:8765", "peer=192.168.1.xx:8765"},
      {"peer=127.0.0.1:5000 from=::1 remote=[::1]:80", "peer=127.0.0.1:5000 from=::1 remote=[::1]:80"},
      {"remote=[fe80::1]:8765", "remote=[ipv6-redacted]:8765"},
      {"from=::ffff:10.0.0.1 remote_addr=2001:db8::5", "from=[ipv6-redacted] remote_addr=[ipv6-redacted]"},
      {"client_addr=localhost", "client_addr=[address-redacted]"},
      // Addresses outside the address keys.
      {"10.1.2.3 10.1.2.3:443 (10.1.2.3),", "10.1.2.xx 10.1.2.xx:443 10.1.2.xx"},
      {"127.0.0.1:8765 [::1]:80 ::1", "127.0.0.1:8765 [::1]:80 ::1"},
      {"fe80::1 [fe80::1]:8765", "[ipv6-redacted] [ipv6-redacted]:8765"},
      {"ip=10.0.0.5 addr=[fe80::1]:80 host=localhost", "ip=10.0.0.xx addr=[ipv6-redacted]:80 host=localhost"},
      {"1 10.0.0 999.1.1.1 010.0.0.1 2024-05-06", "1 10.0.0 999.1.1.1 010.0.0.1 2024-05-06"},
      // Bare tokens: links, paths, digests, device tokens.
      {"corvanta://pair?code=1&x=2", "[pairing-url]"},
      {"(https://example.com/a), HTTP://x", "[receiver-url] [receiver-url]"},
      {"file:///tmp/x /Users/me /users/me", "[local-path] [local-path] /users/me"},
      {"/Volumes/x /private/var/x /var/folders/x", "[local-path] [local-path] [local-path]"},
      {"/home/ann/P /root/x /media/d /mnt/d (/run/media/ann/d)", "[local-path] [local-path] [local-path] [local-path] [local-path]"},
      {"/homework/x /Home/ann", "/homework/x /Home/ann"},
      // The same roots as the value of a key of no table.
      {"root=/home/ann/P to=/mnt/d old=/run/media/ann/d new=/media/d at=/srv/x", "root=[local-path] to=[local-path] old=[local-path] new=[local-path] at=/srv/x"},
      {std::string(64, 'a'), "[sha256]"},
      {std::string(32, 'F') + std::string(32, '0'), "[sha256]"},
      {std::string(63, 'a') + " " + std::string(65, 'a'), std::string(63, 'a') + " " + std::string(65, 'a')},
      {"token " + kDeviceToken, "token [redacted]"},
      {"x-device-token:" + kDeviceToken + " (" + kDeviceToken + "),", "[redacted] [redacted]"},
      {"cvt_short", "cvt_short"},
      // A receiver line as it is written.
      {"[2024-05-06T07:08:09Z] http_response peer=192.168.1.20:51000 status=200 upload_id=0123456789ab",
       "[2024-05-06T07:08:09Z] http_response peer=192.168.1.xx:51000 status=200 upload_id=0123...89ab"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
  // tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(redact_log_text(c.input), c.expected) << c.input;
}

// The result has one entry per input line. An empty line stays as an empty entry, so positions in
// the output still match those in the input.
TEST(RedactLogLines, RedactsEveryLineInOrder) {
  EXPECT_EQ(redact_log_lines({"token=a", "", "ok"}),
            (std::vector<std::string>{"token=[redacted]", "", "ok"}));
}

// Surrounding whitespace is trimmed first, then characters are counted, not bytes: the four
// accented letters plus 1234 take 12 bytes but give id:8. Up to eight characters only the length
// is shown, because four from each end would reveal the whole value. From nine on both ends
// appear, as in 123456789 becoming 1234...6789.
TEST(MaskIdentifier, KeepsTheLengthOrBothEnds) {
  const std::vector<Case> cases = {
      {"", "empty"},
      {" \u00a0\t", "empty"},
      {"abc", "id:3"},
      {" 12345678 ", "id:8"},
      {"\u00e4\u00f6\u00fc\u00df1234", "id:8"},
      {"123456789", "1234...6789"},
      {"\u00e4\u00f6\u00fc\u00dfx1234", "\u00e4\u00f6\u00fc\u00df...1234"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_identifier(c.input), c.expected) << c.input;
}

// Both slash and backslash separate folders, and a trailing slash does not hide the last name. The
// extension keeps its case. A leading dot (".bashrc"), a final dot ("name.") and ".." do not count
// as having an extension, so those give the bare placeholder.
TEST(RedactPath, KeepsOnlyTheExtension) {
  const std::vector<Case> cases = {
      {"C:\\Users\\me\\IMG_1.JPG", "redacted path.JPG"},
      {"/a/b/clip.mov/", "redacted path.mov"},
      {".bashrc", "redacted path"},
      {"name.", "redacted path"},
      {"folder", "redacted path"},
      {"/a/..", "redacted path"},
      {"x. ", "redacted path"},
      {"", "redacted path"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_path(c.input), c.expected) << c.input;
}

// Only the part after the last dot is considered, and it is lowered, unlike in redact_path. It
// survives up to 12 characters: the row ending in "l" has 12 and is kept, the one ending in "m"
// has 13 and is dropped. A hyphen or a non-ASCII letter also drops it, so arbitrary text after a
// dot cannot pass as an extension.
TEST(RedactMediaFileName, KeepsAShortWordExtensionInLowerCase) {
  const std::vector<Case> cases = {
      {"IMG_0001.HEIC", "[media-file].heic"},
      {"clip.mov.tmp", "[media-file].tmp"},
      {"a.abcdefghijkl", "[media-file].abcdefghijkl"},
      {"a.abcdefghijklm", "[media-file]"},
      {"a.tar-gz", "[media-file]"},
      {"a.jp\u00e9", "[media-file]"},
      {"noext", "[media-file]"},
      {"name.", "[media-file]"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_media_file_name(c.input), c.expected) << c.input;
}

// The argument is a pointer so that an absent JSON member can be passed as null. Null and
// non-string values both give no answer, which a caller can tell apart from the placeholder for a
// name without an extension. The extension keeps its case here.
TEST(RedactFilenameValue, AnswersOnlyForStrings) {
  const nlohmann::json number = 5;
  const nlohmann::json notes = "notes";
  const nlohmann::json photo = "IMG_0001.HEIC";
  EXPECT_EQ(redact_filename_value(nullptr), std::nullopt);
  EXPECT_EQ(redact_filename_value(&number), std::nullopt);
  EXPECT_EQ(redact_filename_value(&notes), "redacted filename");
  EXPECT_EQ(redact_filename_value(&photo), "redacted.HEIC");
}

}  // namespace
}  // namespace corvanta::diagnostics
