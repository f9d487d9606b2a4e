#include "storage/databasemanager.h"
#include "storage/tokencipher.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The program's own files when it runs on its defaults: the data folder, the store and the
// key file in it are the user's alone, whatever the umask. One store per process, so one
// case.
class TestDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void filesArePrivateToTheUser();

private:
    QTemporaryDir dir;
};

namespace {
QFile::Permissions ownerBits(const QString &path)
{
    // Qt reports the owner's bits twice, once as "user" bits for the current user.
    return QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}
} // namespace

void TestDataFolder::filesArePrivateToTheUser()
{
    QVERIFY(dir.isValid());
    ::umask(022);
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    QCoreApplication::setOrganizationName("Orvalo");
    QCoreApplication::setApplicationName("Orvalo Mail");
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(appData.startsWith(dir.path()));
    // A data folder that someone made open to everyone.
    QVERIFY(QDir().mkpath(appData));
    QVERIFY(QFile::setPermissions(appData, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               | QFile::ReadGroup | QFile::ExeGroup
                                               | QFile::ReadOther | QFile::ExeOther));

    QVERIFY(DatabaseManager::instance()->initialize(QString()));
    const QString database = appData + "/orvalo-mail.sqlite";
    QVERIFY(QFileInfo(database).isFile());
    QCOMPARE(ownerBits(database), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(ownerBits(appData), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The default key file lives in the same folder.
    TokenCipher::KeySources fileOnly;
    fileOnly.keyring = false;
    TokenCipher::resolveKeys(fileOnly, {});
    QVERIFY(TokenCipher::protect("secret", "accessToken"));
    QCOMPARE(ownerBits(appData + "/token.key"), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(ownerBits(appData), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
