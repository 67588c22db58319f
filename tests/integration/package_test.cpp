// What a person who builds corvane gets on the desktop: the icon files the
// build makes, `make install`'s files and the Debian package, installed on
// this machine, run and removed again.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "serve_process.h"
#include "ssh_test_support.h"
#include "test_files.h"

#if defined(CORVANE_BINARY) && defined(CORVANE_BUILD_DIR)

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;

namespace {

// Holds one command's result. `status` stays -1 when the pipe could not be opened; otherwise it is
// `pclose`'s wait status, which is 0 exactly when the command exited with 0, so callers compare it
// with 0 and never read an exit code out of it.
struct Output {
    int status = -1;
    std::string text;  // standard output and error
};

// Runs a shell command line (built from fixed text and our own temp paths).
Output run(const std::string& command) {
    Output out;
    // Appending ` 2>&1` sends the command's standard error into the same pipe, so `text` holds
    // both streams in the order the shell wrote them, and a failing tool's message shows in the
    // assertion output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // On failure the result keeps status -1 and empty text, which every `status == 0` check treats
    // as a failure.
    if (!pipe) return out;
    char buf[4096];
    // Reads in 4096-byte chunks until `fread` returns 0 at end of stream, appending exactly `n`
    // bytes each time, so NUL bytes and binary output survive intact.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.text.append(buf, n);
    // `pclose` waits for the shell to end, so the command has finished before any caller inspects
    // its files.
    out.status = ::pclose(pipe);
    return out;
}

// Every regular file under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    // A sorted set, so comparing it with an expected set ignores the order the directory walk
    // happens to yield.
    std::set<std::string> out;
    // Only regular files are collected; directories are not, so an empty directory under `root`
    // never changes the comparison.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// `CORVANE_BUILD_DIR` is a compile definition; the whole file is compiled only when it and
// `CORVANE_BINARY` are defined.
const std::string build_dir = CORVANE_BUILD_DIR;
const std::string shell_build = build_dir + "/apps/desktop/shell";
// The nine files `make-icons` writes into its output folder; the build keeps its own copies under
// `shell_build + "/icons/"`.
const std::string icon_names[] = {"16x16.png",      "32x32.png",   "48x48.png",
                                  "64x64.png",      "128x128.png", "256x256.png",
                                  "128x128@2x.png", "icon.icns",   "icon.ico"};

// The files `make install` and the package put under the prefix.
std::set<std::string> installed_files(const std::string& prefix) {
    // The prefix is joined with a plain "/", so its form sets the form of every path.
    // "opt/corvane" gives relative paths such as "opt/corvane/bin/corvane", matching
    // `files_under`; "/usr" gives absolute paths for `fs::exists`; "./usr" matches the entries
    // `dpkg-deb --contents` prints. The macros are string literals pasted between "/" literals at
    // compile time.
    std::set<std::string> out = {
        prefix + "/bin/corvane",
        prefix + "/" CORVANE_INSTALL_LIBEXECDIR "/corvane/corvane-serve",
        prefix + "/" CORVANE_INSTALL_LIBDIR "/corvane/web-extensions/corvane-events.so",
        prefix + "/share/applications/com.corvane.app.desktop",
        prefix + "/share/icons/hicolor/scalable/apps/com.corvane.app.svg",
        prefix + "/share/doc/corvane-desktop/copyright"};
    // One PNG per hicolor size; with the six fixed entries the set has twelve paths.
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
        out.insert(prefix + "/share/icons/hicolor/" + size + "/apps/com.corvane.app.png");
    return out;
}

// The width and height in a PNG's header.
std::pair<int, int> png_size(const std::string& bytes) {
    // In a PNG the 8-byte signature and the 4-byte chunk length precede the first chunk's type at
    // offset 12, with width at 16 and height at 20. Input shorter than 24 bytes or without "IHDR"
    // there yields {0, 0}, which fails every size comparison.
    if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
    // Reads four bytes big-endian. Bytes 00 00 01 00 give 256. The cast to `unsigned char` keeps
    // bytes of 0x80 and above from sign-extending into the result.
    auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// Runs the icon script again from source into a temporary folder and requires byte-for-byte
// equality with the build's output, so icon generation must not depend on time, order or machine.
TEST(Icons, EveryBuildMakesTheSameBytes) {
    TempDir again;
    const auto window_icon = again.path() / "window_icon_rgba.inc";
    const auto made =
        run(CORVANE_SOURCE_DIR "/apps/desktop/shell/icons/make-icons " CORVANE_SOURCE_DIR
                               "/apps/desktop/shell/icons/corvane.svg " +
            again.path().string() + " " + window_icon.string());
    // Stops here on failure, because every later read of the temporary folder would then find
    // nothing.
    ASSERT_EQ(made.status, 0) << made.text;

    for (const auto& name : icon_names) {
        const auto built = read_file(shell_build + "/icons/" + name);
        // A non-empty build copy keeps two empty reads from passing the equality check below.
        EXPECT_FALSE(built.empty()) << name;
        EXPECT_EQ(read_file(again.path() / name), built) << name << " differs between two builds";
    }
    EXPECT_EQ(read_file(window_icon),
              read_file(shell_build + "/generated/platform/window_icon_rgba.inc"));

    // The @2x file holds the 128 icon at double density, hence 256 pixels.
    const std::pair<const char*, int> sizes[] = {
        {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"16x16.png", 16}};
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(png_size(read_file(again.path() / name)), std::make_pair(size, size)) << name;
    EXPECT_TRUE(read_file(again.path() / "icon.icns").starts_with("icns"));
    // The ICO header is two zero bytes then type 1, both little-endian. The length 4 must be given
    // explicitly: built from the C string alone, the `std::string` would stop at the first NUL and
    // be empty.
    EXPECT_TRUE(read_file(again.path() / "icon.ico").starts_with(std::string("\0\0\1\0", 4)));
    // 32 x 32 pixels of 4 bytes, written as "0xNN," sixteen to a line.
    EXPECT_EQ(read_file(window_icon).size(), 4096u * 5 + 256);
}

// `DESTDIR` stages the install in a temporary folder, so with prefix /opt/corvane everything lands
// under `stage/opt/corvane` and nothing on the machine changes.
TEST(Package, InstallPutsTheProgramEntryAndIconsUnderThePrefix) {
    TempDir stage;
    const auto installed = run("DESTDIR=" + stage.path().string() + " cmake --install " +
                               build_dir + " --prefix /opt/corvane");
    ASSERT_EQ(installed.status, 0) << installed.text;
    std::set<std::string> expected;
    // The prefix has no leading slash so the expected paths match the relative ones `files_under`
    // returns.
    for (const auto& f : installed_files("opt/corvane")) expected.insert(f);
    // Exact set equality: a missing file and an extra file both fail.
    EXPECT_EQ(files_under(stage.path()), expected);
    EXPECT_EQ(::access((stage.path() / "opt/corvane/bin/corvane").c_str(), X_OK), 0);

    const auto entry = stage.path() / "opt/corvane/share/applications/com.corvane.app.desktop";
    // A zero status alone would let printed warnings through, so the merged output must also be
    // empty.
    const auto valid = run("desktop-file-validate " + entry.string());
    EXPECT_EQ(valid.status, 0) << valid.text;
    EXPECT_EQ(valid.text, "") << "no warnings either";
    const auto text = read_file(entry);
    // Each needle is wrapped in newlines so it matches a whole line; for example, "Name=corvane-x"
    // would not satisfy "Name=corvane".
    for (const char* line : {"\nName=corvane\n", "\nExec=corvane\n", "\nIcon=com.corvane.app\n",
                             "\nCategories=Network;RemoteAccess;\n", "\nTerminal=false\n",
                             "\nStartupWMClass=com.corvane.app\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // The page the program embeds carries its libraries' notices.
    const auto copyright =
        read_file(stage.path() / "opt/corvane/share/doc/corvane-desktop/copyright");
    // The keys of the page's "dependencies" object are its library names; their versions are
    // ignored below.
    const auto page =
        nlohmann::json::parse(read_file(CORVANE_SOURCE_DIR "/apps/desktop/web/package.json"));
    std::set<std::string> listed;
    // Collects every whitespace-separated word after "Files: " (7 characters) on any line. A line
    // "Files: page/a page/b" adds both words.
    std::istringstream lines(copyright);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Files: ")) continue;
        std::istringstream words(line.substr(7));
        for (std::string word; words >> word;) listed.insert(word);
    }
    for (const auto& [name, version] : page["dependencies"].items())
        EXPECT_TRUE(listed.contains("page/" + name)) << name;
}

// Installing the package changes the machine: one run at a time, and only
// as root on a machine where nobody installed corvane-desktop by other means.
class PackageOnThisMachine : public ::testing::Test {
  protected:
    // The root check comes first, so a skipped run never creates the lock file.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
        // `O_CLOEXEC` keeps the shells started through `popen` from inheriting the descriptor, so
        // none of them can hold the lock after this process closes it.
        lock_ = ::open("/tmp/corvane-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_, 0);
        // An exclusive `flock` blocks until any other process holding it closes its descriptor, so
        // two runs never install or purge at the same time.
        ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
        // This is checked only after taking the lock, so a concurrent run's temporary install has
        // already been purged and is not mistaken for an install made by other means.
        if (installed())
            GTEST_SKIP() << "corvane-desktop is installed on this machine; the test would replace "
                            "and remove it";
    }
    // Closing the descriptor releases the lock. `lock_` stays -1 when the test was skipped for not
    // running as root.
    void TearDown() override {
        if (lock_ >= 0) ::close(lock_);
    }
    static bool installed() {
        // With `-f` dpkg-query prints the status with no trailing newline, so the exact comparison
        // works. Not installed, only half removed, or an error message merged into the text all
        // give false.
        return run("dpkg-query -W -f='${Status}' corvane-desktop").text == "install ok installed";
    }

  private:
    int lock_ = -1;
};

// Builds the .deb with cpack, checks its fields and contents, installs it with apt, runs the
// program, then purges it and checks nothing remains. Every step needs the one before it.
TEST_F(PackageOnThisMachine, InstallsRunsAndRemovesCleanly) {
    TempDir out;
    const auto packed =
        run("cpack --config " + build_dir + "/CPackConfig.cmake -B " + out.path().string());
    ASSERT_EQ(packed.status, 0) << packed.text;
    // The output ends in a newline; `substr` up to the first '\n' drops it. Without a newline,
    // `find` gives npos and the whole text is kept.
    const std::string arch = run("dpkg --print-architecture").text;
    const auto deb =
        out.path() / ("corvane-desktop_1.0.14_" + arch.substr(0, arch.find('\n')) + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << packed.text;

    const auto info = run("dpkg-deb --info " + deb.string());
    ASSERT_EQ(info.status, 0) << info.text;
    for (const char* field : {"\n Package: corvane-desktop\n", "\n Version: 1.0.14\n"})
        EXPECT_NE(info.text.find(field), std::string::npos) << field << " in\n" << info.text;
    // The search for the line's end starts one past `depends_at` so it skips the newline that
    // begins the match. The substring is then the single " Depends:" line, leading newline
    // included.
    const auto depends_at = info.text.find("\n Depends: ");
    ASSERT_NE(depends_at, std::string::npos) << info.text;
    const auto depends =
        info.text.substr(depends_at, info.text.find('\n', depends_at + 1) - depends_at);
    // A trailing space requires the library name to end there, so a longer name with the same
    // start does not count. The font names carry none, because they may come last on the line or
    // be followed by a comma.
    for (const char* runtime :
         {" libssh-4 ", " libwebkit2gtk-4.1-0 ", " libssl3 ", " libargon2-1 ", " fonts-dejavu-core",
          " fonts-wqy-microhei", " fonts-freefont-ttf", " fonts-symbola"})
        EXPECT_NE(depends.find(runtime), std::string::npos) << runtime << " in" << depends;

    // The archive listing ends each entry with " ./usr/...\n", so every expected path is searched
    // as the end of a line.
    const auto contents = run("dpkg-deb --contents " + deb.string());
    ASSERT_EQ(contents.status, 0) << contents.text;
    for (const auto& f : installed_files("./usr"))
        EXPECT_NE(contents.text.find(" " + f + "\n"), std::string::npos) << f;

    // The noninteractive frontend and `-y` keep apt from waiting for answers. The lock timeout
    // waits up to 120 s if another process holds dpkg's lock.
    const std::string apt =
        "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 -y -q ";
    // Installing the .deb path through apt also brings in the packages its Depends field names.
    const auto install = run(apt + "install " + deb.string());
    ASSERT_EQ(install.status, 0) << install.text;
    EXPECT_TRUE(installed());
    for (const auto& f : installed_files("/usr")) EXPECT_TRUE(fs::exists(f)) << f;
    // `readelf --sections` lists a ".symtab" section only when a symbol table is present.
    const auto symbols = run("readelf --sections /usr/bin/corvane");
    EXPECT_EQ(symbols.text.find(" .symtab "), std::string::npos) << "the program is stripped";
    const auto version = run("/usr/bin/corvane --version");
    EXPECT_EQ(version.status, 0);
    // The exact comparison includes merged standard error, so any warning printed at start-up
    // fails it.
    EXPECT_EQ(version.text, "corvane 1.0.14\n");

    {
        // The block ends the serving process before the purge below removes its files.
        corvane::testing::ServeProcess serve("/usr/bin/corvane", false);
        ASSERT_TRUE(serve.ready()) << "serving line: " << serve.first_line();
        // `/proc/<pid>/exe` names the image the process runs now. This holds only if the process
        // started as /usr/bin/corvane went on to run corvane-serve from the libexec path.
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(serve.pid()) + "/exe"),
                  fs::path("/usr/" CORVANE_INSTALL_LIBEXECDIR "/corvane/corvane-serve"))
            << "the installed program serves without the window's libraries";
        corvane::testing::Page page(serve);
        ASSERT_TRUE(page.connected());
        EXPECT_EQ(page.next()["window"], "main");
        EXPECT_EQ(page.call("plugin:app|version")["ok"], "1.0.14");
        EXPECT_EQ(serve.stop(), 0);
    }

    // `purge` also removes configuration files, which is why dpkg must afterwards know nothing of
    // the package.
    const auto remove = run(apt + "purge corvane-desktop");
    EXPECT_EQ(remove.status, 0) << remove.text;
    EXPECT_FALSE(installed());
    for (const auto& f : installed_files("/usr"))
        EXPECT_FALSE(fs::exists(f)) << f << " left behind";
    // `dpkg-query -L` exits nonzero once dpkg has no file list for the package.
    EXPECT_NE(run("dpkg-query -L corvane-desktop").status, 0) << "no file list remains";
}

}  // namespace

#endif  // CORVANE_BINARY && CORVANE_BUILD_DIR
