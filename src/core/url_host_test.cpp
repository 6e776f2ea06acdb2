#include "core/url_host.h"

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/process.h"
#include "testing/sandbox.h"

namespace vemlar::core {
namespace {

TEST(UrlHostTest, KnownCases) {
  const struct {
    std::string_view url;
    std::optional<std::string_view> host;
  } cases[] = {
      {"https://Mail.Example.COM/inbox", "mail.example.com"},
      {"  https://example.com\t/ ", "example.com"},
      {"https://ex\nample.com", "example.com"},
      {"http:example.com/x", "example.com"},
      {"https:\\\\example.com\\x", "example.com"},
      {"https://user:pw@example.com:8080/", "example.com"},
      {"https://a@b@example.com", "example.com"},
      {"https://b\xc3\xbc" "cher.de", "xn--bcher-kva.de"},
      {"https://fa\xc3\x9f.de", "xn--fa-hia.de"},
      {"https://\xef\xbc\xa5\xef\xbc\xb8.com", "ex.com"},  // Full-width letters.
      {"https://%41.com", "a.com"},
      {"https://0x7f.1", "127.0.0.1"},
      {"https://a.0x1g", "a.0x1g"},  // Ends in a name, not a number.
      {"https://4294967295", "255.255.255.255"},
      {"https://[0:0:0:0:0:ffff:1.2.3.4]:443", "[::ffff:102:304]"},
      {"https://[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"foo://Opaque.Host/x", "Opaque.Host"},
      {"foo://h\xc3\xa9", "h%C3%A9"},
      {"file:///etc/passwd", ""},
      {"file://localhost/etc", ""},
      {"file://server/share", "server"},
      {"file://C:/x", ""},
      // Not absolute URLs, or without a host.
      {"example.com", std::nullopt},
      {"//example.com/x", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"foo:/path", std::nullopt},
      // Parse failures.
      {"https://", std::nullopt},
      {"https://user@/", std::nullopt},
      {"https://:80", std::nullopt},
      {"https://example.com:65536", std::nullopt},
      {"https://example.com:8a", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://a%00b", std::nullopt},
      {"https://%zz", std::nullopt},
      {"https://1.2.3.256", std::nullopt},
      {"https://1.2.3.4.5", std::nullopt},
      // A label of Arabic-Indic digits breaks the bidi rule (Node's own IDNA code lets it by).
      {"https://\u0661\u0662.com", std::nullopt},
      {"https://[1:2]", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://xn--a", std::nullopt},
      {"foo://a<b", std::nullopt},
      {"file://a:80/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto host = url_host(c.url);
    EXPECT_EQ(host ? std::optional<std::string_view>(*host) : std::nullopt, c.host) << c.url;
  }
}

// Every piece that takes a different branch of the parser, put together at random.
std::vector<std::string> generated_corpus() {
  const std::vector<std::string> schemes = {"http", "HTTPS", "ws", "wss", "ftp", "file",
                                            "foo",  "git+ssh", "a", "1x", ""};
  const std::vector<std::string> separators = {"://", ":", ":/", ":\\\\", ":///", "://u:p@",
                                               "://@", "://a@b@", ":\\/"};
  const std::vector<std::string> hosts = {
      "example.com", "EXAMPLE.com", "www.ex-ample.org", "b\u00fccher.de", "fa\u00df.de",
      "\u4f8b\u3048.jp", "xn--nxasmq6b.com", "xn--a", "xn--ls8h", "-a-.com", "a--b.com",
      "ab--c.com", "a..b", "a.", "..", ".", "1.2.3.4", "1.2.3.4.", "0x7f.1", "0300.0.0.1",
      "4294967295", "4294967296", "1.2.3.4.5", "1.2.3.256", "09.1", "0x.1", "1.0x", "a.0x1g",
      "1..2", "0x100.1", "a.1", "a.b.99", "[::1]", "[1:2:3:4:5:6:7:8]", "[::ffff:1.2.3.4]",
      "[1::]", "[::1:0:0:0]", "[0:0:1:0:0:0:0:0]", "[1:0:0:2:0:0:0:3]", "[::1.2.3]", "[1:2]",
      "[::1", "[1:2:3:4:5:6:7::]", "[::01.2.3.4]", "[1::2::3]", "[v1.x]", "a%2eb", "%41.com",
      "%c3%a9.com", "%ff.com", "%zz", "a%", "a b", "a<b", "a^b", "a|b", "a%00b", "a\\b",
      "\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25\uff0ecom", "a\u200db.com", "\u00ad.com",
      "\u0661\u0662a.com", "\u05d0\u05d1.com", "\u05d0a.com", "localhost", "LOCALHOST", "C:", "c|",
      "\u2488.com", "\u2100.com", "a\u3002b", "\ufeffa.com", std::string("\0a", 2), "h\u00e9"};
  const std::vector<std::string> ports = {"", ":80", ":0", ":65535", ":65536", ":08080",
                                          ":a", ":", ":99999999999999999999"};
  const std::vector<std::string> tails = {"", "/", "/p?q#f", "?q", "#f", "\\x", "/a@b"};
  const std::vector<std::string> lead = {"", " ", "\t", "\x01"};

  std::vector<std::string> corpus;
  for (const auto& host : hosts) {
    for (const char* prefix : {"https://", "foo://", "file://"}) corpus.push_back(prefix + host);
  }
  std::mt19937 random(16);
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  for (int i = 0; i < 3000; ++i) {
    corpus.push_back(pick(lead) + pick(schemes) + pick(separators) + pick(hosts) + pick(ports) +
                     pick(tails) + pick(lead));
  }
  return corpus;
}

TEST(UrlHostTest, AgreesWithNodeOnAGeneratedCorpus) {
  const test::TempDir dir;
  const auto corpus = generated_corpus();
  std::ofstream(dir / "in.json") << nlohmann::json(corpus).dump();
  std::ofstream(dir / "hosts.js") << R"(
    const fs = require('fs');
    const urls = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
    const hosts = urls.map(u => { try { return new URL(u).hostname; } catch { return null; } });
    fs.writeFileSync(process.argv[3], JSON.stringify(hosts));
  )";
  test::Process node({"node", (dir / "hosts.js").string(), (dir / "in.json").string(),
                      (dir / "out.json").string()});
  ASSERT_EQ(node.wait(), 0) << node.output();
  std::stringstream answers;
  answers << std::ifstream(dir / "out.json").rdbuf();
  const auto expected = nlohmann::json::parse(answers.str());
  ASSERT_EQ(expected.size(), corpus.size());

  int mismatches = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    // Node gives "" both for no host and for an empty one.
    std::optional<std::string> theirs;
    if (expected[i].is_string() && !expected[i].get<std::string>().empty()) {
      theirs = expected[i].get<std::string>();
    }
    std::optional<std::string> ours = url_host(corpus[i]);
    if (ours && ours->empty()) ours.reset();
    if (ours != theirs && ++mismatches <= 20) {
      ADD_FAILURE() << nlohmann::json(corpus[i]).dump() << ": ours "
                    << (ours ? *ours : "(none)") << ", node " << expected[i].dump();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vemlar::core
