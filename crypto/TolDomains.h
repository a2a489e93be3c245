// The service's mail domains and hosts as the library knows them. These are the
// project's own placeholder names until the service's real ones are set here;
// every user of them reads them from this one place.
#pragma once

// The maker's own domain: accepted wherever it appears in a domain.
inline constexpr char kTolMakerDomain[] = "vesk-maker.example";
// The "medical" host of the service's domain: accepted wherever it appears.
inline constexpr char kTolMedicalHost[] = "medical.vesk-service.example";
// The crypto-server host of the service's domain: accepted as a domain's start.
inline constexpr char kTolCryptoServerHost[] = "cryptoserveur.vesk-service.example";
// The proxy host of the service's domain: accepted wherever it appears.
inline constexpr char kTolProxyHost[] = "proxy.vesk-service.example";
// "medical..." domains are accepted when they end with one of these suffixes.
inline constexpr char kTolMedicalPrefix[] = "medical";
inline constexpr char kTolServiceDomainSuffix[] = ".vesk-service.example";
inline constexpr char kTolPartnerDomainSuffix[] = ".vesk-partner.example";
// The family's mail gateway: addresses of the family's domains are rewritten
// to it in e-mails, and it is the domain of every e-mail's sender.
inline constexpr char kTolMailGatewayDomain[] = "mss.vesk-service.example";
