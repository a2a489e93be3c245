// Key and certificate files: what is read, and what is refused at once.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SignTestSupport.h"
#include "TolAesPub.h"
#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TypTolV2Signature.h"
#include "TypTolV2SignatureVerify.h"
#include "TypV2InstanceCreator.h"

namespace {

// The call's status, run in a child that may not take more than a few
// seconds: a loader waiting on a FIFO shows as a time-out (-1000), a crash
// or an abort as -2000.
int Bounded(const std::function<int()>& call) {
  int fds[2];
  if (pipe(fds) != 0) return -3000;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(10);
    const int status = call();
    _exit(write(fds[1], &status, sizeof status) == sizeof status ? 0 : 1);
  }
  close(fds[1]);
  int status = -3000;
  if (pid < 0 || read(fds[0], &status, sizeof status) != sizeof status) status = -3000;
  close(fds[0]);
  int ws = 0;
  if (pid > 0) waitpid(pid, &ws, 0);
  if (WIFSIGNALED(ws)) return WTERMSIG(ws) == SIGALRM ? -1000 : -2000;
  return status;
}

int Seal(const std::string& certName, const std::string& folder) {
  std::vector<char> out(TOL_AESPUB_ELEMENT_MAX, 0);
  return Tol2AesPub("text", certName.c_str(), folder.c_str(), out.data(), 0);
}

int Unseal(const std::string& element, const std::string& folder) {
  std::vector<char> out(TOL_AESPUB_CLEAR_MAX, 0);
  return Tol2DeAesPriv(element.c_str(), Keys().password.c_str(), folder.c_str(), out.data(), 0);
}

int LoadCertificate(const std::string& certName, const std::string& folder) {
  TypV2InstanceCreatorUnix factory;
  auto verifier = TolHold(factory.newTypTolV2SignatureVerify());
  const int rc = verifier.InitCreate(&factory, folder.c_str());
  return rc != 0 ? rc : verifier->LoadPublicKey(certName.c_str());
}

int Sign(const std::string& user, const std::string& folder) {
  std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
  return Tol2GetSignatureXMLLight("test", user.c_str(), Keys().password.c_str(), folder.c_str(),
                                  out.data());
}

// A key or certificate name that is a folder or a FIFO is refused with the
// code of a file that cannot be read, at once.
TEST(KeyFiles, FoldersAndFifosAreNotRead) {
  const std::string folder = NewFolder();
  const std::string stem = "odd.z." + CertYearCode();
  // Sealed for a good certificate, so that only the key file decides.
  std::vector<char> element(TOL_AESPUB_ELEMENT_MAX, 0);
  ASSERT_EQ(Tol2AesPub("text", (Keys().Stem(Keys().user2048) + ".pem").c_str(), Keys().folder.c_str(),
                       element.data(), 0),
            0);
  std::string sealed = element.data();
  const std::string good = "<N>" + Keys().Stem(Keys().user2048) + ".pem</N>";
  sealed.replace(sealed.find(good), good.size(), "<N>" + stem + ".pem</N>");

  for (const char* kind : {"folder", "fifo"}) {
    for (const std::string& ending : {std::string(".key"), std::string(".pem")}) {
      const std::string path = folder + stem + ending;
      std::filesystem::remove_all(path);
      ASSERT_EQ(std::strcmp(kind, "folder") == 0 ? mkdir(path.c_str(), 0700) : mkfifo(path.c_str(), 0600), 0);
    }
    EXPECT_EQ(Bounded([&] { return Seal(stem + ".pem", folder); }), -501) << kind;
    EXPECT_EQ(Bounded([&] { return LoadCertificate(stem + ".pem", folder); }), -106) << kind;
    EXPECT_EQ(Bounded([&] { return Unseal(sealed, folder); }), -95) << kind;
    EXPECT_EQ(Bounded([&] { return Sign("odd", folder); }), -103) << kind;
  }
}

struct KeyForm {
  const char* what;
  std::vector<std::string> openssl;  // converts the plain key (IN) into OUT
  int right;                         // status with the right password
  int wrong;                         // with a wrong one
};

// Which private-key forms the signer reads, PEM and DER. A form mbed TLS cannot read is
// reported as a key that does not load (-95), never as a wrong password.
TEST(KeyFiles, FormsReadBySigner) {
  const std::string password = "s3cret_pass_word";
  const KeyForm forms[] = {
      {"traditional PEM", {"rsa", "-traditional"}, 0, 0},
      {"traditional PEM, DES-EDE3", {"rsa", "-traditional", "-des3", "-passout", "pass:" + password}, 0, -104},
      {"traditional PEM, AES-256", {"rsa", "-traditional", "-aes256", "-passout", "pass:" + password}, 0, -104},
      {"PKCS#8", {"pkcs8", "-topk8", "-nocrypt"}, 0, 0},
      {"PKCS#8, PBES2 DES-EDE3", {"pkcs8", "-topk8", "-v2", "des3", "-passout", "pass:" + password}, 0, -104},
      {"PKCS#8, PKCS#12 DES-EDE3",
       {"pkcs8", "-topk8", "-v1", "PBE-SHA1-3DES", "-passout", "pass:" + password},
       0,
       -104},
      // mbed TLS 3 reads it; 2.28 does not.
      {"PKCS#8, PBES2 AES-256 (OpenSSL 3's default)",
       {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:" + password},
       TOL_MBEDTLS_3 ? 0 : -95,
       TOL_MBEDTLS_3 ? -104 : -95},
      {"PKCS#1 DER", {"rsa", "-traditional", "-outform", "DER"}, 0, 0},
  };
  for (const KeyForm& f : forms) {
    const std::string folder = NewFolder();
    CopyKey(folder, "form", "");  // the plain key, and the certificate beside it
    const std::string key = folder + "form.z." + CertYearCode() + ".key";
    std::vector<std::string> args = f.openssl;
    args.insert(args.end(), {"-in", key, "-out", key + ".new"});
    Openssl(args);
    std::filesystem::rename(key + ".new", key);
    std::vector<char> out(TOL_SIGN_ELEMENT_MAX, 0);
    EXPECT_EQ(Tol2GetSignatureXMLLight("test", "form", password.c_str(), folder.c_str(), out.data()), f.right)
        << f.what;
    EXPECT_EQ(Tol2GetSignatureXMLLight("test", "form", "wrong_password", folder.c_str(), out.data()), f.wrong)
        << f.what;
  }
}

}  // namespace
