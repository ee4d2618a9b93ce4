/*
 * Gathers the outcome of each case in memory and writes them all as one Markdown document, with a
 * summary of the passes above the table. Rows appear in the order they were added, and writing
 * again replaces the file.
 */
#include "reliabilityreport.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

void ReliabilityReport::add(const QString &area, const QString &name, const QString &expected, const QString &observed,
                            bool ok)
{
    rows.append({area, name, expected, observed, ok});
}

// A bare bar would end the column and a line break the row, so "a|b", line break, "c" becomes
// "a\|b c".
static QString cell(QString text)
{
    return text.replace('|', "\\|").replace('\n', ' ').trimmed();
}

bool ReliabilityReport::write(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    int passed = 0;
    // ok counts as 1 or 0, so the sum is the number of cases that went as expected.
    for (const Row &row : rows)
        passed += row.ok;
    out << "# Reliability\n\n"
        << "Written by the reliability suite (`ctest -L reliability`, test `tst_reliability`) on "
        << QDateTime::currentDateTimeUtc().toString(Qt::ISODate) << ", " << QSysInfo::prettyProductName() << ", "
        << QThread::idealThreadCount() << " cores. " << passed << " of " << rows.size()
        << " cases as expected.\n\n"
        << "| Area | Case | Expected | Observed | OK |\n|---|---|---|---|---|\n";
    for (const Row &row : rows)
        out << "| " << cell(row.area) << " | " << cell(row.name) << " | " << cell(row.expected) << " | "
            << cell(row.observed) << " | " << (row.ok ? "yes" : "**no**") << " |\n";
    return true;
}
