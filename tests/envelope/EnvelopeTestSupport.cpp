/*
 * Writes a user's key file, a master pad and the sender's key into a new folder and returns their
 * names and passwords in one struct, which AddSigner takes to add further keys there.
 */
#include "EnvelopeTestSupport.h"

#include <fstream>
#include <sstream>

#include "KeyFileMaker.h"
#include "SignTestSupport.h"
#include "TolClock.h"

MessageFolder MakeMessageFolder(const std::string& keyText) {
  MessageFolder m;
  m.folder = NewFolder();
  m.user = "alice";
  m.sender = "alice";
  m.keyText = keyText.empty() ? keyfile_test::TestPassword(5) : keyText;
  m.keyPassword = "KeyPass42";
  // tm_year counts from 1900, so 125 gives 2025. Read once, the year is the same in both pad file
  // names.
  const int year = TolLocalTime().tm_year + 1900;
  m.keyName = m.user + "." + keyfile_test::KeyYearCode(year);
  m.signerName = m.sender + ".z." + CertYearCode();
  keyfile_test::WriteKeyFile(m.folder + m.keyName, {.padLength = 256 * keyfile_test::kPage,
                                                    .keyAreaLength = keyfile_test::kPage,
                                                    .password = m.keyText,
                                                    .seed = 11});
  keyfile_test::WriteMasterPad(m.folder + "Master." + keyfile_test::KeyYearCode(year),
                               {.padLength = 256 * keyfile_test::kPage, .seed = 12});
  CopyKey(m.folder, m.sender, m.keyPassword);
  return m;
}

void AddSigner(const MessageFolder& m, const std::string& name) { CopyKey(m.folder, name, ""); }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content; the stream's destructor flushes and closes the file before the
// caller goes on.
void Spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}
