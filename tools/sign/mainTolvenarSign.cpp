// tolvenarsign: signs a short text with the user's RSA private key and
// prints the SIGN element.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mbedtls/platform_util.h>

#include "TolOptionArea.h"
#include "TolStatus.h"
#include "TypTolV2Signature.h"
#include "getopt2.h"

namespace {

constexpr size_t kAreaSize = 2048;  // each option's area, terminating NUL included
constexpr size_t kResultSize = 16384;

using Area = TolOptionArea<kAreaSize>;

}  // namespace

int main(int argc, char* argv[]) {
  char options[] = "i:s:p:k:vx";
  Area text, keyName, password, folder;
  TolOptionFlags flags;
  int status = 0;
  // A false result leads to the usage text below, before any value is looked at.
  const bool argumentsGiven = TolReadOptions<kAreaSize>(
      argc, argv, options, {{'i', &text}, {'s', &keyName}, {'p', &password}, {'k', &folder}}, &flags);
  const int verbose = flags.verbose;
  const int print = flags.print;

  if (!argumentsGiven) {
    std::printf("\n%s\n", "mainTolvenarSign version: 2.02 - 2017-10-11");
    std::printf("Outil de signatureTolvenar V2\n\n");
    std::printf(
        "usage : tolvenarsign -i 'data_a_chiffrer_avec_clef_signature' -s nom_clef_signature "
        "-p motdepasse -k signkeyfolderpath (/ \xC3\xA0 la fin du chemin) [-v] "
        "[-x (afficher en xml)]\n");
    // Showing the usage counts as success, unlike an argument refused further down, which ends
    // with its own code.
    return 0;
  }

  // Only the text and the password have an environment variable; the key name and the folder come
  // from the options alone. Both calls must stay ahead of the length tests and of the signing,
  // which use the values.
  text.fromEnvironment("TOLVENAR_I");
  password.fromEnvironment("TOLVENAR_P");

  // An argument that does not fit its area is refused with the code of
  // the value it stands for.
  if (text.tooLong)
    status = TOL_ERR_TOO_LARGE;
  else if (keyName.tooLong)
    status = TOL_ERR_NAME;
  else if (password.tooLong)
    status = TOL_ERR_PASSWORD;
  else if (folder.tooLong)
    status = TOL_ERR_FOLDER;

  // A refused argument skips the signing but still reaches the wiping of the password and the
  // error line.
  if (status == 0) {
    if (verbose) {
      std::printf("Input Args:\n");
      std::printf("input : %s\n", text.value.c_str());
      std::printf("clef signature : %s\n", keyName.value.c_str());
      // The length alone is shown, so the password stays out of verbose output.
      std::printf("motdepasse : (%zu caracteres)\n", password.value.size());
      std::printf("signkeyfolderpath : %s\n", folder.value.c_str());
      std::printf("verbose : %d\n", verbose);
      std::printf("xmloutput human : %d\n", print);
    }
    static char result[kResultSize];
    result[0] = '\0';
    status = Tol2GetSignatureXMLLight(text.value.c_str(), keyName.value.c_str(),
                                      password.value.c_str(), folder.value.c_str(), result);
    // Without -x a signature that succeeds prints no element, and the exit status alone tells the
    // outcome.
    if (status == 0 && print == 1) std::printf("%s", result);
  }
  // Wiped only now because the signing call reads this same buffer. Unlike a plain memset, this
  // call is not optimised away when the buffer is not read again.
  if (!password.value.empty())
    mbedtls_platform_zeroize(password.value.data(), password.value.size());

  if (verbose || status != 0) std::printf("err = %d\n", status);
  return status;
}
