#include "WprefForm.h"

#include "Window1Store.h"

namespace wprefform {

std::string keypasswordform(const std::string& typed) {
  // The seven characters are ASCII, so a byte-wise pass never touches a UTF-8 sequence.
  std::string form = typed;
  for (char& c : form) {
    switch (c) {
      case '-':
      case '&':
      case '*':
      case '@':
      case '#':
      case '=':
      case '$':
        c = '_';
        break;
      default:
        break;
    }
  }
  return form;
}

std::string nocertificatewarning(int64_t year, const std::filesystem::path& keyfolder) {
  return "Aucun certificat " + std::to_string(year) +
         "(fichier nominatif se terminant par '.key') n'est install\xC3\xA9 dans votre dossier : " +
         "\n" + keyfolder.string();
}

std::string choosecertificatewarning(const std::filesystem::path& keyfolder) {
  return "Choisir le certificat \xC3\xA0 utiliser pour vous authentifier, (fichier nominatif se "
         "terminant par '.key')  situ\xC3\xA9 dans le dossier " +
         keyfolder.string();
}

namespace {

bool signs(const std::string& result) {
  std::string sign;
  return Window1Store::ExtractXMLBlock(result, "SIGN", 1, sign);
}

}  // namespace

bool tryasign(Window1Store& core) { return signs(core.signprivate("test")); }

bool tryasign(Window1Store& core, const std::string& identity, const std::string& password) {
  VeskRunState state;
  return signs(core.signprivate("test", identity, password, state));
}

std::string keychainservice(const std::string& identity) {
  return std::string(Window1Store::kKeyChainPrefix) + identity;
}

void savesignpass(Window1Store& core) {
  if (!core.fkeychain) return;
  std::string identity, password;
  {
    semholder hold(core);
    identity = core.fsemaphore->ftolmail;
    password = core.fsemaphore->fcertpassword;
  }
  const std::string service = keychainservice(identity);
  // False here means "nothing removed" as well as a failure; a key chain that cannot be used
  // refuses the add below too, which ends the operation.
  core.fkeychain->removepassword(service);
  core.fkeychain->storepassword(service, service, kKeyChainDescription, password);
  VeskWipe(password);
}

}  // namespace wprefform
