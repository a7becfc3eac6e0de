#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    // The main window is not part of this build yet.
    QTextStream(stdout) << QStringLiteral("ORV.CAM Viewer 1.0.0: главное окно ещё не входит в эту сборку.")
                        << Qt::endl;
    return 0;
}
