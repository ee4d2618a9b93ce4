#pragma once

#include <QList>
#include <QString>

// Collects what each reliability case expected and what it observed, and
// writes them as a Markdown table.
class ReliabilityReport {
public:
    void add(const QString &area, const QString &name, const QString &expected, const QString &observed, bool ok);
    bool write(const QString &path) const;

private:
    struct Row {
        QString area, name, expected, observed;
        bool ok;
    };
    QList<Row> rows;
};
