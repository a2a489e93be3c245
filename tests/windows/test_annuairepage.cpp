// The address-book page without its window: the clear block, the payload and its encodings,
// the URL built from the record, and the check of a certificate against extra authorities.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include "AddressBookFixture.h"
#include "AnnuairePage.h"
#include "TypAnnuaire.h"

// Checks page building from the inside out: functions that turn a time into a block and a cipher
// text into a URL, then buildpage, which joins them with the record of core, and last the
// certificate check of TypAnnuairePage. Reading a URL back takes the steps in reverse:
// percent-decode once, skip the id, turn "%20" into "+" again, then decrypt.
TEST(AddressBookPage, ClearBlockIsTheLocalTimeInSqlFormWithItsBlank) {
  const std::string block = annuairepage::clearblock(localtm(2026, 1, 5, 7, 8, 9));
  EXPECT_EQ(block, "<T>2026-01-05 07:08:09</T> ");
  // 3 for <T>, 19 for the date and time, 4 for </T> and 1 for the trailing blank.
  EXPECT_EQ(block.size(), 27u);
  EXPECT_EQ(annuairepage::sqldatetime(localtm(1999, 12, 31, 23, 59, 58)), "1999-12-31 23:59:58");
}

TEST(AddressBookPage, PayloadEncodingAndPlusSigns) {
  struct Case {
    std::string cipher, encodedpayload;
  };
  // The id goes in front as <ID>7</ID>, each "+" becomes "%20", then the whole is percent-encoded.
  // In that order a "+" ends as "%2520" and a true blank as "%20", so the two stay distinct.
  const Case cases[] = {
      // "+" reaches the server as "%20" with its "%" escaped once more.
      {"<IV>0A</IV><AE>ab+c/d=</AE>",
       "%3CID%3E7%3C%2FID%3E%3CIV%3E0A%3C%2FIV%3E%3CAE%3Eab%2520c%2Fd%3D%3C%2FAE%3E"},
      {"++", "%3CID%3E7%3C%2FID%3E%2520%2520"},
      // The AES program failed: the connection id alone.
      {"", "%3CID%3E7%3C%2FID%3E"},
      {"-._~ AZaz09", "%3CID%3E7%3C%2FID%3E-._~%20AZaz09"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(annuairepage::pageurl("https://annuaire.vesk.invalid/", kSuffix, "7", c.cipher),
              std::string("https://annuaire.vesk.invalid/veskGestionAnnuaire.php") + kSuffix +
                  "&payload=" + c.encodedpayload)
        << c.cipher;
  }
}

TEST_F(AddressBook, PageUrlCarriesTheTimeUnderTheSecondPassword) {
  connect({"https://annuaire1.vesk.invalid/", "https://annuaire2.vesk.invalid/"});
  core.fclock = std::make_unique<FixedClock>(localtm(2026, 12, 14, 9, 5, 3));
  const annuairepage::Page first = annuairepage::buildpage(core, core.fclock->localnow());
  ASSERT_TRUE(first.load);
  EXPECT_EQ(first.directory, "https://annuaire1.vesk.invalid/");
  EXPECT_EQ(clearblockof(first.url, "https://annuaire1.vesk.invalid/"), "<T>2026-12-14 09:05:03</T> ");

  // Every page takes the time anew.
  const annuairepage::Page second = annuairepage::buildpage(core, localtm(2026, 12, 14, 9, 5, 4));
  EXPECT_EQ(clearblockof(second.url, "https://annuaire1.vesk.invalid/"), "<T>2026-12-14 09:05:04</T> ");
  // Not readable with the first connection password.
  std::string other;
  {
    // Only the copy is made under hold, which is released before aesutil runs on core.
    semholder hold(core);
    other = core.fsemaphore->fpassword;
  }
  const std::string payload = percentdecode(second.url.substr(second.url.find("&payload=") + 9));
  // The 13 characters skipped are "<ID>4242</ID>". Without turning "%20" back into "+", decryption
  // could fail for a reason other than the password.
  EXPECT_NE(core.aesutil(replaceall(payload.substr(13), "%20", "+"), other, 1),
            "<T>2026-12-14 09:05:04</T> ");
}

TEST_F(AddressBook, NoPageWhenNotConnectedOrWithoutDirectoryServer) {
  connect({"https://annuaire.vesk.invalid/"});
  {
    semholder hold(core);
    core.fsemaphore->fconnected = false;
  }
  // A listed server is not enough without a connection; the second check covers the empty server
  // list.
  EXPECT_FALSE(annuairepage::buildpage(core, localtm(2026, 1, 1, 0, 0, 0)).load);
  connect({});
  EXPECT_FALSE(annuairepage::buildpage(core, localtm(2026, 1, 1, 0, 0, 0)).load);
}

TEST_F(AddressBook, AesProgramMissingLeavesTheConnectionIdAlone) {
  connect({"https://annuaire.vesk.invalid/"});
  core.ftolvenarexefilepath = (core.root.path() / "absent").string() + "/";
  const annuairepage::Page page = annuairepage::buildpage(core, localtm(2026, 1, 1, 0, 0, 0));
  // A failed encryption does not stop the load; the payload just ends after the closing </ID>.
  ASSERT_TRUE(page.load);
  EXPECT_EQ(page.url, std::string("https://annuaire.vesk.invalid/veskGestionAnnuaire.php") +
                          kSuffix + "&payload=%3CID%3E4242%3C%2FID%3E");
}

TEST(AddressBookCertificates, VerifiesOnlyAgainstTheGivenAuthorityAndHost) {
  const QList<QSslCertificate> chain =
      QSslCertificate::fromPath(QString::fromStdString(fixture("server.pem")));
  const QList<QSslCertificate> ca = QSslCertificate::fromPath(QString::fromStdString(fixture("ca.pem")));
  const QList<QSslCertificate> other =
      QSslCertificate::fromPath(QString::fromStdString(fixture("otherca.pem")));
  // fromPath gives an empty list for a file it cannot read, and the refusals below could then pass
  // without testing anything; ca[0] needs an entry too.
  ASSERT_EQ(chain.size(), 1);
  ASSERT_EQ(ca.size(), 1);
  EXPECT_TRUE(TypAnnuairePage::verifies(chain, QStringLiteral("localhost"), ca));
  // Each refusal changes one argument of the accepted call: the host, the authority, then the
  // chain.
  EXPECT_FALSE(TypAnnuairePage::verifies(chain, QStringLiteral("annuaire.vesk.invalid"), ca));
  EXPECT_FALSE(TypAnnuairePage::verifies(chain, QStringLiteral("localhost"), other));
  EXPECT_FALSE(TypAnnuairePage::verifies({}, QStringLiteral("localhost"), ca));
  // The default configuration is left as it was.
  EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(ca[0]));
}
