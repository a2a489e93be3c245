// The history page: one HTML bubble per record of the open conversation.
#include <cstdio>

#include "StoreText.h"
#include "Window1Store.h"

namespace {

std::string element(const std::string& text, const std::string& tag, bool* found = nullptr) {
  std::string value;
  const bool f = Window1Store::ExtractXMLBlock(text, tag, 1, value);
  if (found) *found = f;
  return value;
}

bool isplain(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static const std::u32string others = U".!$#@+-/\\|~';:[]{}=_()*`\" ";
  return others.find(c) != std::u32string::npos;
}

std::string encodechars(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (isplain(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "&#" + std::to_string(static_cast<uint32_t>(c)) + ";";
    }
  }
  return out;
}

// "HHhMM" for a time of today, else "YYYY-MM-DD HHhMM"; every read stays inside the text.
std::u32string timetext(const std::string& at, const std::tm& now) {
  char today[32];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  const std::u32string chars = vesktext::utf8chars(at);
  const std::u32string day = vesktext::utf8chars(today);
  std::u32string out;
  if (vesktext::leftchars(chars, 10) == day) {
    out = vesktext::leftchars(vesktext::rightchars(chars, 8), 5);
    for (char32_t& c : out) {
      if (c == U':') c = U'h';
    }
  } else {
    out = vesktext::leftchars(chars, 13) + U"h" + vesktext::midchars(chars, 14, 2);
  }
  return out;
}

}  // namespace

std::string Window1Store::historypictureurl(const std::filesystem::path& picture) {
  return vesktext::fileurl(picture);
}

std::string Window1Store::encodeToHTML(const std::string& text) {
  return encodechars(vesktext::utf8chars(text));
}

void Window1Store::displayhistoryfrommem() {
  std::string page =
      "<html><head></head>"
      "<script>function autoScrolling() {window.scrollTo(0,document.body.scrollHeight)};  </script> "
      "<body onload=\"autoScrolling()\">";
  for (const auto& record : fhistory) page += convertlignetohtml(record);
  page += "</body></html>";

  std::filesystem::path base = conversationpath(flastconversationname);
  if (base.empty()) base = privatetempfolder();
  loadhistoryhtml(page, base);
}

std::string Window1Store::convertlignetohtml(const std::string& record) {
  const std::string sr = element(record, "SR");
  const std::string sender = element(record, "F");
  const std::string at = element(record, "AT");
  bool hasda = false;
  const std::string da = element(record, "DA", &hasda);
  const std::string delivered = element(record, "A");
  const std::string pj = element(record, "PJ");

  // Message text: Base64 of UTF-8, a text holding "<" shown as it is, or the marker of a
  // message that could not be deciphered.
  std::string text = da;
  if (hasda && da != kUndecryptable && da.find('<') == std::string::npos) {
    if (auto decoded = vesktext::base64decode(da)) text = *decoded;
  }
  const std::string message = encodeToHTML(text);

  std::tm now{};
  if (fclock) {
    now = fclock->localnow();
  } else {
    VeskSystemClock clock;
    now = clock.localnow();
  }
  const std::string time = encodechars(timetext(at, now));

  std::string image;
  const std::string uf = element(pj, "UF");
  if (!pj.empty() && !uf.empty() && !flastconversationname.empty() && vesktext::isattachmentfilename(uf)) {
    const std::filesystem::path folder = conversationfolder(flastconversationname, false);
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_regular_file(folder / uf, ec)) {
      std::string centre;
      const std::string picturename = element(pj, "F");
      if (!picturename.empty()) {
        const auto decoded = vesktext::base64decode(picturename);
        centre = "(" + encodeToHTML(decoded ? *decoded : picturename) +
                 ") <font size=-1 color=#444444>"
                 "Glissez-d&eacute;posez l'image sur le bureau ou dans un dossier pour la sauvegarder "
                 "localement</font>";
      }
      image =
          "<table><TR><TD align=center><BR><IMG "
          "style='max-height:300px;max-width:400px;height:auto;width:auto;' src='" +
          historypictureurl(folder / uf) + "'><BR><center>" + centre + "</center></TD></TR></TABLE><BR>";
    }
  }

  if (sr == "0") {
    return "<p align=left><table width='80%' bgcolor=#DDDDFF><TR><td align=left><font size=-1 "
           "color=888888>" +
           encodeToHTML(sender) + "<BR></font>" + image + message +
           "</TD><TD valign=bottom align=right><BR><font color=#888888 size=-1>" + time +
           "</font></TD></TR></TABLE></P>";
  }
  const bool isdelivered = !delivered.empty();
  return std::string("<p align=right><table width='80%' bgcolor=") + (isdelivered ? "#CCFFCC" : "#FFCCCC") +
         "><TR><td align=left>" + (isdelivered ? "\xE2\x88\x9A " : "") + "  " + image + message +
         "</TD></TR><TR><TD align=right><font color=#888888 size=-1>" + time +
         "</font></TD></TR></TABLE></P>";
}
