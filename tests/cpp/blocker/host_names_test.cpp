#include "blocker/host_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "blocker/mitm_proxy.h"
#include "blocker/mitm_request.h"
#include "blocker/pac_script.h"
#include "cert_fixtures.h"
#include "log_capture.h"
#include "pac_engine.h"

namespace velmora {
namespace {

using Kind = HostName::Kind;
using testing::LogCapture;

std::string labels(int count, char letter, std::size_t size) {
  std::string name;
  for (int i = 0; i < count; ++i) name += (i ? "." : "") + std::string(size, letter);
  return name;
}

TEST(HostNames, EachEntryNamesItsHostAsBrowsersDo) {
  const std::optional<HostName> none;
  const std::string longest = labels(3, 'a', 63) + "." + std::string(61, 'b');  // 253
  struct Case {
    std::string entry;
    std::optional<HostName> name;
  } cases[] = {
      {"example.com", HostName{"example.com", Kind::kDns}},
      {"Example.COM", HostName{"example.com", Kind::kDns}},
      {"example.com.", HostName{"example.com", Kind::kDns}},
      {"bücher.de", HostName{"xn--bcher-kva.de", Kind::kDns}},
      {"Bücher.DE.", HostName{"xn--bcher-kva.de", Kind::kDns}},
      {"www.bücher.de", HostName{"www.xn--bcher-kva.de", Kind::kDns}},
      {"XN--BCHER-KVA.de", HostName{"xn--bcher-kva.de", Kind::kDns}},
      // "ß" is a letter of its own, not "ss", as in current browsers.
      {"straße.de", HostName{"xn--strae-oqa.de", Kind::kDns}},
      {"例え.jp", HostName{"xn--r8jz45g.jp", Kind::kDns}},
      // Full-width letters and the ideographic full stop map to their ASCII forms.
      {"ｅｘａｍｐｌｅ。com", HostName{"example.com", Kind::kDns}},
      {"a-b.123.example", HostName{"a-b.123.example", Kind::kDns}},
      {"localhost", HostName{"localhost", Kind::kDns}},
      {longest, HostName{longest, Kind::kDns}},
      // An address with a scheme names its host.
      {"https://Example.com/some/path", HostName{"example.com", Kind::kDns}},
      {"http://WWW.Example.com:8080/", HostName{"www.example.com", Kind::kDns}},
      {"https://1.2.3.4/", HostName{"1.2.3.4", Kind::kIpv4}},
      // IP addresses, in the form inet_ntop writes.
      {"1.2.3.4", HostName{"1.2.3.4", Kind::kIpv4}},
      {"::1", HostName{"::1", Kind::kIpv6}},
      {"[::1]", HostName{"::1", Kind::kIpv6}},
      {"2001:DB8:0:0:0:0:0:1", HostName{"2001:db8::1", Kind::kIpv6}},
      // Neither a host name nor an IP address.
      {"", none},
      {".", none},
      {"*", none},
      {"*.example.com", none},
      {"example.com/path", none},
      {"example.com:8080", none},
      {"1.2.3.4:80", none},
      {"a b.com", none},
      {"ex_ample.com", none},
      {"-bad.example", none},
      {"bad-.example", none},
      {"a..example", none},
      {"example.com..", none},
      {"xn--zz.com", none},
      {"\xff.com", none},
      {std::string("example.com\0.evil", 17), none},
      {std::string(64, 'a') + ".example", none},
      {longest + "b", none},
      // A name that ends in a number would be read as an IPv4 address.
      {"1.2.3", none},
      {"999.1.1.1", none},
      {"010.1.1.1", none},
      {"example.123", none},
      {"[example.com]", none},
      {"[1.2.3.4]", none},
      {"fe80::1%eth0", none},
  };
  for (const auto& c : cases) EXPECT_EQ(host_name_of(c.entry), c.name) << c.entry;
}

TEST(HostNames, AWildcardForEveryNameButAPublicSuffix) {
  const std::optional<std::string> none;
  const std::string longest_with_wildcard = labels(3, 'a', 63) + "." + std::string(59, 'b');
  struct Case {
    HostName name;
    std::optional<std::string> wildcard;
  } cases[] = {
      {{"example.com", Kind::kDns}, "*.example.com"},
      {{"www.example.com", Kind::kDns}, "*.www.example.com"},
      {{"xn--bcher-kva.de", Kind::kDns}, "*.xn--bcher-kva.de"},
      {{"example.co.uk", Kind::kDns}, "*.example.co.uk"},
      {{"a-b.123.example", Kind::kDns}, "*.a-b.123.example"},
      {{longest_with_wildcard, Kind::kDns}, "*." + longest_with_wildcard},
      // Public suffixes, of the registries' section and of the private one, and single labels.
      {{"co.uk", Kind::kDns}, none},
      {{"com", Kind::kDns}, none},
      {{"github.io", Kind::kDns}, none},
      {{"kawasaki.jp", Kind::kDns}, none},
      {{"localhost", Kind::kDns}, none},
      {{longest_with_wildcard + "b", Kind::kDns}, none},
      {{"1.2.3.4", Kind::kIpv4}, none},
      {{"::1", Kind::kIpv6}, none},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_name(c.name), c.wildcard) << c.name.text;
}

// The proxy's names are the hosts themselves; the PAC file keeps a plain host name as the page sent
// it. Both leave out what names no host, with a log line.
TEST(HostNames, EntriesThatNameNoHostAreLeftOutWithALogLine) {
  const std::string huge(5000, 'x');
  const std::vector<std::string> entries = {
      "Bücher.de", "*", "Example.org", "example.com/path", "", "1.2.3.4", "bücher.de", huge + "/"};
  using List = std::vector<std::string> (*)(const std::vector<std::string>&, NamesLog);
  struct Case {
    const char* name;
    List list;
    std::vector<std::string> texts;
  } cases[] = {
      {"the proxy's",
       blocked_name_texts,
       {"xn--bcher-kva.de", "example.org", "1.2.3.4", "xn--bcher-kva.de"}},
      {"the PAC file's",
       pac_list_texts,
       {"xn--bcher-kva.de", "Example.org", "1.2.3.4", "xn--bcher-kva.de"}},
  };
  const auto line = [](const std::string& shown) {
    return "[T] Left \"" + shown + "\" out of the blocked sites: not a host name or an IP address";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    EXPECT_EQ(c.list(entries, {"names-test", "[T] "}), c.texts);
    for (const std::string shown : {"*", "example.com/path", ""})
      EXPECT_TRUE(logs.has("names-test", log::Level::Warn, line(shown))) << shown;
    // A long entry is shown in part.
    EXPECT_TRUE(logs.has("names-test", log::Level::Warn, line(std::string(200, 'x') + "…")));
  }
}

// Browsers hand the PAC file and the proxy a host in one form (A-labels, lower case): whatever
// form a site was entered in, the PAC file as the PAC server lists it sends that host to the proxy
// and the proxy blocks it.
TEST(HostNames, ThePacFileAndTheProxyAgreeOnEveryFormOfAName) {
  const auto ca = testing::make_ca("Names Test Root");
  const auto leaf = testing::make_leaf(ca, {"localhost"});
  const std::string proxy = "PROXY 127.0.0.1:50000; DIRECT";
  struct Case {
    std::vector<std::string> entries;
    std::string host;  // as a browser sends it
    bool blocked;
  } cases[] = {
      {{"bücher.de", "www.bücher.de"}, "xn--bcher-kva.de", true},
      {{"bücher.de", "www.bücher.de"}, "www.xn--bcher-kva.de", true},
      {{"bücher.de"}, "shop.xn--bcher-kva.de", true},
      {{"Bücher.DE."}, "xn--bcher-kva.de", true},
      {{"Example.COM"}, "example.com", true},
      {{"Example.COM"}, "news.example.com", true},
      {{"XN--BCHER-KVA.de"}, "xn--bcher-kva.de", true},
      {{"WWW.Example.COM."}, "www.example.com", true},
      {{"example.com."}, "news.example.com", true},
      {{"https://Example.com/path"}, "example.com", true},
      {{"1.2.3.4"}, "1.2.3.4", true},
      {{"[::1]"}, "::1", true},
      {{"bücher.de"}, "buecher.de", false},
      {{"example.com"}, "badexample.com", false},
      {{"*", "example.com/path", "example.com:8080"}, "example.com", false},
      {{"1.2.3.4"}, "11.2.3.4", false},
  };
  for (const auto& c : cases) {
    testing::PacEngine engine(build_pac_script(pac_list_texts(c.entries, {"names-test"}), 50000));
    ASSERT_TRUE(engine.parsed());
    EXPECT_EQ(engine.find(c.host), c.blocked ? proxy : "DIRECT") << c.host;

    auto run = build_mitm_run(c.entries, leaf.certificate_pem, leaf.private_key_pem);
    ASSERT_TRUE(run) << run.error();
    const std::string target = c.host.find(':') == std::string::npos ? c.host : "[" + c.host + "]";
    const auto decision = decide("CONNECT " + target + ":443 HTTP/1.1\r\n", (*run)->domains);
    EXPECT_EQ(decision.route, c.blocked ? Route::ConnectBlocked : Route::ConnectAllowed) << c.host;
  }
}

}  // namespace
}  // namespace velmora
