// tolvenaraescryptpub: seals a short text for the holder of a certificate
// and prints the AESPUB element.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TolAesPub.h"
#include "TolOptionArea.h"
#include "TolStatus.h"
#include "getopt2.h"

namespace {

constexpr size_t kAreaSize = 8192;  // each option's area, terminating NUL included

using Area = TolOptionArea<kAreaSize>;

}  // namespace

int main(int argc, char* argv[]) {
  char options[] = "i:s:k:vx";
  Area text, certName, folder;
  TolOptionFlags flags;
  int status = 0;
  const bool argumentsGiven = TolReadOptions<kAreaSize>(
      argc, argv, options, {{'i', &text}, {'s', &certName}, {'k', &folder}}, &flags);
  const int verbose = flags.verbose;
  const int print = flags.print;

  if (!argumentsGiven) {
    std::printf("\n%s\n", "mainTolvenarAESCryptPub version: 2.02 - 2018-04-16");
    std::printf("Outil de chiffrement AES + chiffrement du mot de passe AES via clef publique\n\n");
    std::printf(
        "usage : tolvenaraescryptpub -i 'data_a_chiffrer_avec_clef_signature' "
        "-s nom_fichier_pem (complet avec extension) -k signkeyfolderpath "
        "(/ \xC3\xA0 la fin du chemin) [-v] [-x (afficher en xml)]\n");
    return 0;
  }

  text.fromEnvironment("TOLVENAR_I");

  // An argument that does not fit its area is refused: a text too long to
  // seal, or a certificate path too long to open.
  if (text.tooLong)
    status = TOL_ERR_TOO_LARGE;
  else if (certName.tooLong || folder.tooLong)
    status = TOL_ERR_FOLDER;

  if (status == 0) {
    if (verbose) {
      std::printf("Input Args:\n");
      std::printf("input : %s\n", text.value.c_str());
      std::printf("clef signature : %s\n", certName.value.c_str());
      std::printf("signkeyfolderpath : %s\n", folder.value.c_str());
      std::printf("verbose : %d\n", verbose);
      std::printf("xmloutput human : %d\n", print);
    }
    static char result[TOL_AESPUB_ELEMENT_MAX];
    result[0] = '\0';
    status = Tol2AesPub(text.value.c_str(), certName.value.c_str(), folder.value.c_str(), result,
                        verbose);
    if (status == 0 && print == 1) std::printf("%s\n", result);
  }

  if (verbose || status != 0) std::printf("err = %d\n", status);
  return status;
}
