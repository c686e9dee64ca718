// The settings file only where nobody else can have put it: with a link, or a file or folder of
// another user, in its place (before the start or planted after the check), the target keeps its
// bytes, owner and mode, and the settings live in memory for the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <ostream>

#include "qstring_printer.h"
#include "settings_user_defaults.h"

using namespace quorvane::app;

namespace {

// Plants unfit files, links and folders where SettingsUserDefaults expects its own, and compares
// the state of the endangered file before and after the object is used. One test plants before the
// object is made, one after it has accepted the place, and the last covers a place that is fit.
// The table cases start from an emptied directory, and those that need a file or folder of another
// owner run only as root. FileState supplies the comparison, and SettingsWarnings collects the
// reason given for a refusal.
constexpr uid_t kNobody = 65534;

// What a file is: its bytes, owner and mode (lstat: a link is described, not followed).
struct FileState {
    bool exists = false;
    QByteArray bytes;
    uid_t owner = 0;
    mode_t mode = 0;
    // Compares every field, so two missing files are equal and a file created where there was none
    // is not.
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& s, std::ostream* os) {
    *os << (s.exists ? "" : "(missing) ") << "owner " << s.owner << ", mode " << std::oct << s.mode
        << std::dec << ", bytes \"" << s.bytes.toStdString() << '"';
}

FileState stateOf(const QString& path) {
    FileState s;
    struct stat st {};
    // A failed lstat leaves the defaults, with exists false; the cases with a link to nothing rely
    // on this.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.owner = st.st_uid;
    // Holds the file type as well as the permission bits, so a regular file turned into a link
    // also counts as a change.
    s.mode = st.st_mode;
    QFile f(path);
    // The type is tested before opening: opening a pipe for reading would block until a writer
    // came, and a link would give its target's bytes.
    if (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly))
        s.bytes = f.readAll();
    return s;
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode, uid_t owner) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    // Set explicitly because the umask may take bits off the mode a new file gets.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    // The owner changes only when it differs, so an ordinary user can call this for files of their
    // own. The same number serves as the group.
    if (owner != ::geteuid()) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), owner, owner), 0);
    }
}

void makeLink(const QString& target, const QString& link) {
    // symlink does not need its target to exist, which allows links to nothing, but it fails if
    // the link's own path is already taken.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}

// Keeps the warnings of the settings file while it lives.
class SettingsWarnings {
 public:
    SettingsWarnings() {
        // The list is static because a Qt message handler is a plain function with no object to
        // refer to. It is therefore shared, and each new object starts it empty; only one should
        // live at a time.
        texts_.clear();
        previous_ = qInstallMessageHandler(&SettingsWarnings::handle);
    }
    // Puts back the handler that was installed before, so later tests print their messages as
    // usual.
    ~SettingsWarnings() { qInstallMessageHandler(previous_); }
    const QStringList& texts() const { return texts_; }

 private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // Only warnings of the settings category are kept; other messages are dropped while this
        // handler is installed.
        if (type == QtWarningMsg && context.category != nullptr &&
            QByteArray(context.category) == "quorvane.settings")
            texts_ << text;
    }
    static inline QStringList texts_;
    QtMessageHandler previous_ = nullptr;
};

// The settings work, for this object only.
void expectSettingsInMemory(SettingsUserDefaults& d, const QString& path) {
    EXPECT_FALSE(d.persistent());
    d.setValue(QStringLiteral("ann@x.test"), QStringLiteral("sealed"));
    d.setValue(QStringLiteral("flag"), true);
    EXPECT_EQ(d.string(QStringLiteral("ann@x.test")), QStringLiteral("sealed"));
    EXPECT_TRUE(d.boolValue(QStringLiteral("flag")));
    d.remove(QStringLiteral("flag"));
    EXPECT_FALSE(d.value(QStringLiteral("flag")).isValid());
    // A second object on the same path must not find the value, which shows that it never reached
    // a file.
    SettingsUserDefaults again(path);
    EXPECT_FALSE(again.value(QStringLiteral("ann@x.test")).isValid());
}

class SettingsFileTest : public ::testing::Test {
 protected:
    QString at(const char* name) const { return dir_.path() + QLatin1Char('/') + name; }
    QString folder() const { return at("conf"); }
    QString file() const { return at("conf/Quorvane.conf"); }
    bool root() const { return ::geteuid() == 0; }
    void emptyDir() const {
        // The directory itself goes too, so it is made again under the same path; nothing from one
        // case can leak into the next.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
    }

    QTemporaryDir dir_;
    const QByteArray victimBytes_ = "another user's file\n";
};

}  // namespace

TEST_F(SettingsFileTest, AnUnfitPlaceIsLeftAloneAndTheSettingsLiveInMemory) {
    const struct {
        const char* name;
        bool needsRoot;
        // Prepares the place; returns the file whose state must not change.
        std::function<QString()> plant;
        const char* why;  // the reason the warning gives
    } cases[] = {
        {"the file is a link to another file", false,
         [&] {
             QDir().mkdir(folder());
             // As root the victim belongs to another user; otherwise it is the test's own file, so
             // the case still runs and the link alone must be enough for refusal.
             writeFile(at("victim"), victimBytes_, 0640, root() ? kNobody : ::geteuid());
             makeLink(at("victim"), file());
             return at("victim");
         },
         "the file is a link"},
        {"the file is a link to nothing", false,
         [&] {
             QDir().mkdir(folder());
             // The target must still be missing afterwards: writing through the link would create
             // it.
             makeLink(at("absent"), file());
             return at("absent");
         },
         "the file is a link"},
        {"the file belongs to another user", true,
         [&] {
             QDir().mkdir(folder());
             writeFile(file(), victimBytes_, 0644, kNobody);
             return file();
         },
         "the file belongs to another user"},
        {"the file is a pipe, whose reader would wait for a writer", false,
         [&] {
             QDir().mkdir(folder());
             ::mkfifo(QFile::encodeName(file()).constData(), 0600);
             return file();
         },
         "the file is not a regular file"},
        {"the folder is a link", false,
         [&] {
             QDir().mkdir(at("elsewhere"));
             // This file is regular and the test's own, so only the link in the folder's place
             // gives a reason to refuse it.
             writeFile(at("elsewhere/Quorvane.conf"), victimBytes_, 0644, ::geteuid());
             makeLink(at("elsewhere"), folder());
             return at("elsewhere/Quorvane.conf");
         },
         "the folder is a link"},
        {"the folder is a link to nothing", false,
         [&] {
             makeLink(at("absent"), folder());
             return at("absent");
         },
         "the folder is a link"},
        {"the folder is a file", false,
         [&] {
             writeFile(folder(), victimBytes_, 0644, ::geteuid());
             return folder();
         },
         "the folder is not a directory"},
        {"the folder belongs to another user", true,
         [&] {
             QDir().mkdir(folder());
             // The file is the test's own, which leaves the folder's owner as the only thing
             // wrong.
             writeFile(file(), victimBytes_, 0644, ::geteuid());
             ::chown(QFile::encodeName(folder()).constData(), kNobody, kNobody);
             return file();
         },
         "the folder belongs to another user"},
        {"the folder is writable by others", false,
         [&] {
             QDir().mkdir(folder());
             ::chmod(QFile::encodeName(folder()).constData(), 0777);
             // Mode 0777 lets others swap the file, so the folder is refused although the file in
             // it is the test's own.
             writeFile(file(), victimBytes_, 0644, ::geteuid());
             return file();
         },
         "the folder is writable by group or others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root())
            continue;  // making a file another user's takes root
        emptyDir();
        const QString target = c.plant();
        // Taken after planting and before the settings object exists, so any difference later is
        // that object's doing.
        const FileState before = stateOf(target);
        // System adds pipes and broken links to the listing, which would otherwise leave out some
        // of the planted entries.
        const QStringList folderBefore = QDir(folder()).entryList(QDir::AllEntries | QDir::System);
        {
            SettingsWarnings warnings;
            SettingsUserDefaults d(file());
            // Checked before expectSettingsInMemory, which opens a second object on the same place
            // and could add a warning.
            ASSERT_EQ(warnings.texts().size(), 1);
            EXPECT_TRUE(warnings.texts()[0].contains(QStringLiteral("(%1)").arg(c.why)))
                << warnings.texts()[0].toStdString();
            expectSettingsInMemory(d, file());
        }
        // The settings object is gone by now, so a write made in its destructor would be caught as
        // well.
        EXPECT_EQ(stateOf(target), before);
        EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::System), folderBefore);
    }
}

TEST_F(SettingsFileTest, APlaceChangedAfterTheCheckIsNotFollowed) {
    const struct {
        const char* name;
        bool needsRoot;
        // Changes the checked place; returns the file whose state must not change.
        std::function<QString()> plant;
        bool staysOnFile;  // the values still go to the checked file
    } cases[] = {
        {"the folder is renamed and a folder with a link put in its place", false,
         [&] {
             // The object goes on using the folder it checked, now named "checked", while the old
             // path leads to a new folder holding a link.
             QDir().rename(folder(), at("checked"));
             QDir().mkdir(folder());
             writeFile(at("victim"), victimBytes_, 0640, root() ? kNobody : ::geteuid());
             makeLink(at("victim"), file());
             return at("victim");
         },
         true},
        {"the file is replaced by a link", false,
         [&] {
             writeFile(at("victim"), victimBytes_, 0640, root() ? kNobody : ::geteuid());
             // The checked file has to go first, since symlink will not replace an existing path.
             QFile::remove(file());
             makeLink(at("victim"), file());
             return at("victim");
         },
         false},
        {"the file is replaced by another user's file", true,
         [&] {
             // Removing it first makes the planted file a new one, instead of new bytes and a new
             // owner on the file already checked.
             QFile::remove(file());
             writeFile(file(), victimBytes_, 0644, kNobody);
             return file();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root())
            continue;  // making a file another user's takes root
        emptyDir();
        // The emptied directory has no conf folder yet, so the object makes the place itself and
        // must accept it.
        SettingsUserDefaults d(file());
        ASSERT_TRUE(d.persistent());
        // Stored while the place is still fit, to show below that earlier values survive a move to
        // memory.
        d.setValue(QStringLiteral("before"), 1);

        const QString target = c.plant();
        const FileState before = stateOf(target);
        // The first write after the change is where the object has to notice it.
        d.setValue(QStringLiteral("after"), 2);
        EXPECT_EQ(stateOf(target), before);
        EXPECT_EQ(d.persistent(), c.staysOnFile);
        EXPECT_EQ(d.value(QStringLiteral("before")).toInt(), 1);
        EXPECT_EQ(d.value(QStringLiteral("after")).toInt(), 2);
        if (c.staysOnFile) {
            // Read under the folder's new name: the value went to the checked file, not to
            // whatever now lies at the old path.
            const QByteArray written = stateOf(at("checked/Quorvane.conf")).bytes;
            EXPECT_TRUE(written.contains("after=2")) << written.constData();
        }
    }
}

TEST_F(SettingsFileTest, TheOwnFileIsKeptPrivate) {
    QDir().mkdir(folder());
    // Starts readable by everyone, so the 0600 below can only come from opening the settings.
    writeFile(file(), "[General]\nkept=yes\n", 0644, ::geteuid());
    SettingsUserDefaults d(file());
    ASSERT_TRUE(d.persistent());
    EXPECT_EQ(d.string(QStringLiteral("kept")), QStringLiteral("yes"));
    // The mask drops the file type and leaves the permission bits: 0644 has become 0600, with the
    // old content still readable.
    EXPECT_EQ(stateOf(file()).mode & 07777, 0600u);

    // Removed by its owner while in use, it is made afresh, as private.
    QFile::remove(file());
    // The object is still in use, so this write must create the file again and not fall back to
    // memory.
    d.setValue(QStringLiteral("next"), 1);
    EXPECT_TRUE(d.persistent());
    const FileState made = stateOf(file());
    EXPECT_EQ(made.mode & 07777, 0600u);
    EXPECT_TRUE(made.bytes.contains("next=1")) << made.bytes.constData();

    // A missing folder is made, closed to others.
    SettingsUserDefaults fresh(at("new/deeper/Quorvane.conf"));
    fresh.setValue(QStringLiteral("a"), 1);
    EXPECT_TRUE(fresh.persistent());
    // Neither "new" nor "deeper" existed; the folder that holds the file must admit its owner
    // alone.
    EXPECT_EQ(stateOf(at("new/deeper")).mode & 07777, 0700u);
    EXPECT_EQ(stateOf(at("new/deeper/Quorvane.conf")).mode & 07777, 0600u);
}
