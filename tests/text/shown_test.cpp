// Text from outside as a person sees it: the secrets redacted in every form a server could echo
// them, the length bounded with a mark, white space trimmed, control characters escaped; and
// the redaction of one secret over a text that arrives in pieces.

#include "text/shown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Each test starts with the secrets it names, and leaves none behind.
struct Secrets {
  explicit Secrets(std::initializer_list<std::string_view> secrets) {
    text::forget_secrets();
    for (std::string_view s : secrets) text::keep_secret(s);
  }
  ~Secrets() { text::forget_secrets(); }
};

TEST(Redact, EveryFormOfEverySecret) {
  const Secrets kept{"sk-Zq81/w", "Q3JlZC1uZXQ=", "p@ss\"wörd", "tok\\en"};
  struct Row {
    const char* what;
    std::string text, shown;
  };
  const std::vector<Row> rows = {
      {"as it stands", "key sk-Zq81/w refused", "key <redacted> refused"},
      {"repeated, back to back", "sk-Zq81/wsk-Zq81/w", "<redacted><redacted>"},
      {"two secrets", "Q3JlZC1uZXQ= and sk-Zq81/w", "<redacted> and <redacted>"},
      {"an escaped slash", R"({"m":"sk-Zq81\/w"})", R"({"m":"<redacted>"})"},
      {"\\u escapes, either case", R"(\u0073k-Zq81\u002Fw and sk-\u005a\u0071\u0038\u0031/w)",
       "<redacted> and <redacted>"},
      {"a quote and a non-ASCII character escaped", R"(p@ss\"w\u00f6rd)", "<redacted>"},
      {"a backslash as itself or escaped", R"(tok\en tok\\en)", "<redacted> <redacted>"},
      {"a false start, then the secret", "sk-Zq8sk-Zq81/w", "sk-Zq8<redacted>"},
      {"the start of a secret only", "sk-Zq81", "sk-Zq81"},
      {"a broken escape is not the secret", R"(\u00zzk-Zq81/w)", R"(\u00zzk-Zq81/w)"},
      {"nothing to redact", "plain text", "plain text"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(text::redact(row.text), row.shown) << row.what;
}

TEST(Redact, ShortOrRepeatedSecretsAndNoSecrets) {
  {
    const Secrets none{};
    EXPECT_EQ(text::redact("sk-Zq81"), "sk-Zq81");
  }
  // Too short to be a secret: every "k" would go.
  const Secrets kept{"k", "abc", "sk-Zq81", "sk-Zq81"};
  EXPECT_EQ(text::redact("k abc sk-Zq81"), "k abc <redacted>");
  // A surrogate pair stands for a character beyond the first plane.
  text::keep_secret("key-\xf0\x9f\x94\x91!");
  EXPECT_EQ(text::redact(R"(key-\ud83d\udd11!)"), "<redacted>");
  EXPECT_EQ(text::redact("key-\xf0\x9f\x94\x91!"), "<redacted>");
}

TEST(Shown, RedactsTrimsAndEscapes) {
  const Secrets kept{"sk-Zq81"};
  struct Row {
    const char* what;
    std::string text, shown;
  };
  const std::vector<Row> rows = {
      {"plain", "Internal Server Error", "Internal Server Error"},
      {"trailing white space trimmed, leading kept", "  oops \r\n\t \n", "  oops"},
      {"line feeds and tabs inside kept", "<html>\n\t<body>x</body>\n</html>\n",
       "<html>\n\t<body>x</body>\n</html>"},
      {"control characters escaped", "a\x1b[31mred\rb\x7f\xc2\x9b",
       "a\\u{1b}[31mred\\rb\\u{7f}\\u{9b}"},
      {"a title and a screen clear", "x\x1b]0;PWNED\x07\x1b[2J",
       "x\\u{1b}]0;PWNED\\u{7}\\u{1b}[2J"},
      {"not UTF-8 replaced", "bad \xff\xfe end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
      {"the secret redacted", "key sk-Zq81 refused", "key <redacted> refused"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(text::shown(row.text), row.shown) << row.what;
  // Screened text keeps its control characters for the caller's quoting.
  EXPECT_EQ(text::screened("a\x1b[2J sk-Zq81\n"), "a\x1b[2J <redacted>");
}

TEST(Shown, IsBoundedAtACharacterAndNeverCutsASecretInTwo) {
  const Secrets kept{"sk-Zq81wLmTnB"};
  // 4095 ASCII bytes and a two-byte character across the bound: the character goes whole.
  const std::string body = std::string(4095, 'a') + "\xc3\xa9" + std::string(1 << 20, 'b');
  EXPECT_EQ(text::shown(body), std::string(4095, 'a') + "…");
  // Exactly the bound: all of it, no mark; white space after the bound is no reason for one.
  EXPECT_EQ(text::shown(std::string(4096, 'c') + "\n"), std::string(4096, 'c'));
  EXPECT_EQ(text::shown(std::string(4096, 'c') + std::string(100, ' ')), std::string(4096, 'c'));
  // One byte more is cut and marked.
  EXPECT_EQ(text::shown(std::string(4097, 'c')), std::string(4096, 'c') + "…");
  // A secret across the bound is redacted before the cut, so no part of it is shown.
  const std::string around = std::string(4090, 'x') + "sk-Zq81wLmTnB" + "tail";
  const std::string shown = text::shown(around);
  EXPECT_EQ(shown, std::string(4090, 'x') + "<redac…");
  EXPECT_EQ(shown.find("sk-"), std::string::npos);
  // Secrets that shrink the text pull later bytes under the bound: those are redacted too.
  std::string many;
  while (many.size() < 8000) many += "sk-Zq81wLmTnB ";
  const std::string cut = text::shown(many);
  EXPECT_EQ(cut.find("sk-"), std::string::npos) << cut.substr(cut.size() - 40);
  EXPECT_TRUE(cut.ends_with("…"));
  // The log's own bound.
  EXPECT_EQ(text::shown(std::string(70000, 'd'), text::max_logged),
            std::string(text::max_logged, 'd') + "…");
  // Control characters are escaped after the cut: the bound counts the server's bytes.
  EXPECT_EQ(text::shown(std::string(5000, '\x01')), [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "\\u{1}";
    return s + "…";
  }());
}

/// Feeds `text` cut at `cuts` and returns what came out, and the most held back at once.
std::pair<std::string, std::size_t> feed(const std::string& key, const std::string& text,
                                         const std::vector<std::size_t>& cuts) {
  text::Redactor redactor(key);
  std::string out;
  std::size_t from = 0, most = 0;
  for (std::size_t cut : cuts) {
    redactor.feed(std::string_view(text).substr(from, cut - from), out);
    most = std::max(most, redactor.held());
    from = cut;
  }
  redactor.feed(std::string_view(text).substr(from), out);
  redactor.finish(out);
  return {out, most};
}

TEST(Redactor, CatchesTheSecretSplitAtEveryPlace) {
  const Secrets kept{"sk-Zq81wLmT"};
  const std::string key = "sk-Zq81wLmT";
  const std::vector<std::string> texts = {
      "the key sk-Zq81wLmT is echoed",
      "sk-Zq81wLmTsk-Zq81wLmT",
      "sk-Zq81wLmsk-Zq81wLmT!",  // a false start just before the key
      "ssssk-Zq81wLmT",
      "sk-Zq81wLm",  // the start of the key only, at the very end: shown at the finish
      "no key at all, only sk- and s",
      "sk-sk-Zq81wLmTsk-Zq81wLmT tail",  // a start held back, then the key straight after
  };
  for (const std::string& text : texts) {
    const std::string expected = text::redact(text);
    for (std::size_t a = 0; a <= text.size(); ++a) {
      // One cut anywhere, and two cuts around every place.
      EXPECT_EQ(feed(key, text, {a}).first, expected) << text << " cut at " << a;
      for (std::size_t b = a; b <= text.size(); ++b)
        EXPECT_EQ(feed(key, text, {a, b}).first, expected) << text << " cut at " << a << ", " << b;
    }
    // Byte by byte.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
    const auto [out, most] = feed(key, text, every);
    EXPECT_EQ(out, expected) << text;
    EXPECT_LT(most, key.size()) << text;
  }
}

TEST(Redactor, HoldsBackOnlyWhatCouldStartTheSecret) {
  text::Redactor redactor("sk-Zq81");
  std::string out;
  redactor.feed("Hello", out);
  EXPECT_EQ(out, "Hello");
  EXPECT_EQ(redactor.held(), 0u);
  redactor.feed(", ask", out);
  EXPECT_EQ(out, "Hello, a");  // "sk" may be the start of the key
  EXPECT_EQ(redactor.held(), 2u);
  redactor.feed("ed", out);
  EXPECT_EQ(out, "Hello, asked");
  EXPECT_EQ(redactor.held(), 0u);
  // Without a secret, everything goes out at once.
  text::Redactor none;
  std::string all;
  none.feed("sk-", all);
  EXPECT_EQ(all, "sk-");
  EXPECT_EQ(none.held(), 0u);
}

/// `text` as a JSON reader leaves it after unescaping in place: every backslash and the byte
/// after it become one byte, the rest moved up, the freed end left as it was.
std::string rewritten(std::string text) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < text.size(); ++r, ++w) {
    if (text[r] == '\\' && r + 1 < text.size()) ++r;
    text[w] = text[r];
  }
  return text;
}

TEST(AsItCame, ShowsTheTextAsItWasBeforeItWasRewritten) {
  const Secrets kept{"sk-Zq81wLmT"};
  const std::string big(100000, 'a');
  const std::vector<std::string> texts = {
      R"({"a":"caf\u00e9 \"x\" \\"})",
      "no backslash at all \x01",
      "sk-Zq81\u0077LmT and sk-Zq81wLmT",           // a secret escaped, and as it stands
      R"(\"a)" + big,                               // long: only its start is kept
      big.substr(0, 4090) + "sk-Zq81wLmT\n" + big,  // a secret across the bound
      "\\" + std::string(70000, ' '),               // long, white space after the bound
      "\\" + std::string(5000, ' ') + big.substr(0, 70000),
      "\\" + std::string(2000, 'b') + std::string(400, ' ') + "sk-Zq81wLmT" + big,
  };
  for (const std::string& text : texts) {
    text::AsItCame kept_aside;
    kept_aside.keep(text);
    const std::string now = text.find('\\') == std::string::npos ? text : rewritten(text);
    EXPECT_EQ(kept_aside.shown(now), text::shown(text)) << text.substr(0, 60);
  }
}

}  // namespace
