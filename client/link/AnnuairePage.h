// The address-book management page without its window: the clear block, the payload and the
// page URL on the first directory server.
#pragma once

#include <ctime>
#include <string>

class Window1Store;

namespace annuairepage {

// Shown while the page is fetched.
inline constexpr char kPlaceholder[] =
    "<html><body>Chargement de la page de gestion du carnet d'adresse...</body></html>";

// "YYYY-MM-DD HH:MM:SS".
std::string sqldatetime(const std::tm& t);
// "<T>" + the date and time + "</T> " (the final blank is part of the block).
std::string clearblock(const std::tm& t);

// directory + "veskGestionAnnuaire.php" + suffix + "&payload=" + the URL-component encoding of
// "<ID>" + connexionid + "</ID>" + cipher, every "+" of cipher first replaced by "%20".
std::string pageurl(const std::string& directory, const std::string& suffix,
                    const std::string& connexionid, const std::string& cipher);

struct Page {
  bool load = false;  // false: not connected or no directory server; the view stays empty
  std::string url;
  std::string directory;  // the first directory server's base URL
};

// Copies what it needs from the record under one hold, then encrypts the clear block of now
// under the second connection password with the AES program.
Page buildpage(Window1Store& core, const std::tm& now);

}  // namespace annuairepage
