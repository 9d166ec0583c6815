/*
 * Checks the app: URL scheme layer against a temporary ui folder. It covers which URIs resolve to
 * real files inside that folder, which MIME type a file name gets, what the content security
 * policy text contains and leaves out, and which navigations are allowed, refused or sent to the
 * system browser. The fixture rebuilds the folder for each test, with two symbolic links pointing
 * outside it, so escapes are tried both by path text and by link. Expected files are compared
 * after fs::canonical, so resolve_app_file must return canonical paths.
 */
#include "tessalykit/platform/app_scheme.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace tessalykit::platform {
namespace {

using testing::write_file;

class AppSchemeTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path ui() const { return tmp.path() / "ui"; }
  void SetUp() override {
    write_file(ui() / "index.html", "<!doctype html>");
    write_file(ui() / "js" / "app.js", "boot()");
    write_file(ui() / "sub" / "index.html", "sub");
    // A name with a space and non-ASCII characters; the cases reach it only through its
    // percent-encoded UTF-8 form.
    write_file(ui() / "空 格.css", "x");
    // secret.txt sits beside ui, not inside it, and every case that could reach it must resolve to
    // nothing.
    write_file(tmp.path() / "secret.txt", "password");
    // A file link and a folder link lead from inside ui to outside it. The cases expect both to be
    // refused, so the check must look at where a path really leads, not only at its text.
    fs::create_symlink(tmp.path() / "secret.txt", ui() / "link.txt");
    fs::create_symlink(tmp.path(), ui() / "outside");
  }
};

TEST_F(AppSchemeTest, ServesOnlyFilesInsideTheFolder) {
  struct Case {
    const char* uri;
    std::optional<fs::path> file;  // relative to ui/
  };
  // The accepted cases match the host ui without case and by whole name (uix and ui.example fail).
  // They drop query and fragment, collapse dot and empty segments, and answer a folder with its
  // index.html. Each refused case tries one escape, one malformed encoding or one wrong scheme.
  const Case cases[] = {
      {"app://ui/index.html", "index.html"},
      {"app://ui/", "index.html"},
      {"app://ui", "index.html"},
      {"APP://UI/index.html", "index.html"},
      {"app://ui/index.html?v=2#top", "index.html"},
      {"app://ui/js/app.js", "js/app.js"},
      {"app://ui/./js//app.js", "js/app.js"},
      {"app://ui/sub/", "sub/index.html"},
      {"app://ui/%E7%A9%BA%20%E6%A0%BC.css", "空 格.css"},
      {"app://ui/../secret.txt", std::nullopt},
      {"app://ui/js/../../secret.txt", std::nullopt},
      {"app://ui/%2e%2e/secret.txt", std::nullopt},
      {"app://ui/%2E%2E%2Fsecret.txt", std::nullopt},
      {"app://ui/link.txt", std::nullopt},
      {"app://ui/outside/secret.txt", std::nullopt},
      {"app://ui/index.html%00.png", std::nullopt},
      {"app://ui/%zz", std::nullopt},
      {"app://ui/missing.js", std::nullopt},
      {"app://ui/js", std::nullopt},  // a folder without index.html
      {"app://uix/index.html", std::nullopt},
      {"app://ui.example/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://ui/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = resolve_app_file(ui(), c.uri);
    if (c.file) {
      ASSERT_TRUE(got) << c.uri;
      // The result is compared with a canonical path, so a path that is lexically equal but not
      // canonical would fail here.
      EXPECT_EQ(*got, fs::canonical(ui() / *c.file)) << c.uri;
    } else {
      // value_or("") prints an empty path when the result is correctly absent, and the wrongly
      // returned path otherwise.
      EXPECT_FALSE(got) << c.uri << " -> " << got.value_or("");
    }
  }
  // A missing root folder makes every URI unresolvable, even one that succeeds when the root
  // exists.
  EXPECT_FALSE(resolve_app_file(tmp.path() / "no-ui", "app://ui/index.html"));
}

// Matching is by extension without case (app.JS) and ignores the folder part; unknown or missing
// extensions fall back to application/octet-stream.
TEST(AppScheme, MimeTypes) {
  EXPECT_EQ(mime_type_for("a/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("app.JS"), "text/javascript");
  EXPECT_EQ(mime_type_for("x.mjs"), "text/javascript");
  EXPECT_EQ(mime_type_for("s.css"), "text/css");
  EXPECT_EQ(mime_type_for("logo.png"), "image/png");
  EXPECT_EQ(mime_type_for("f.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("x.exe"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("noext"), "application/octet-stream");
}

TEST(AppScheme, PolicyAllowsNoRemoteScript) {
  const std::string csp = CONTENT_SECURITY_POLICY;
  // The policy is searched by substring, so the exact spacing and the trailing semicolon of the
  // script-src directive are part of what is tested.
  EXPECT_NE(csp.find("script-src 'self' app:;"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  // Any occurrence of these tokens anywhere in the policy fails, not just in script-src, so no
  // directive may name a remote scheme, a wildcard or eval.
  for (const char* remote : {"http:", "https:", "*", "'unsafe-eval'", "ws:"})
    EXPECT_EQ(csp.find(remote), std::string::npos) << remote;
  EXPECT_EQ(app_url("index.html"), "app://ui/index.html");
}

TEST(Navigation, OwnPagesOnlyAndLinksToTheBrowser) {
  struct Case {
    const char* uri;
    bool gesture;
    Navigation verdict;
  };
  // The gesture flag decides only for http and https: with a gesture they open externally, without
  // one they are refused. Own pages and about: pages pass either way, and every other scheme is
  // refused even with a gesture.
  const Case cases[] = {
      {"app://ui/index.html", false, Navigation::Allow},
      {"app://ui/index.html#mail", true, Navigation::Allow},
      {"about:blank", false, Navigation::Allow},
      {"about:srcdoc", false, Navigation::Allow},
      {"https://www.managebac.com/", true, Navigation::OpenExternal},
      {"HTTP://example.org/a?b", true, Navigation::OpenExternal},
      {"https://evil.example/", false, Navigation::Refuse},
      {"app://uiother/index.html", true, Navigation::Refuse},
      {"file:///etc/passwd", true, Navigation::Refuse},
      {"javascript:alert(1)", true, Navigation::Refuse},
      {"data:text/html,<p>x", true, Navigation::Refuse},
      {"ftp://example.org/", true, Navigation::Refuse},
      {"", true, Navigation::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.uri, c.gesture), c.verdict) << c.uri;
}

}  // namespace
}  // namespace tessalykit::platform
