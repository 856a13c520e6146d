// CEsxcliOutputParser: turns the console output of an esxcli software
// installation into a result code and an update result name, the attributes of
// its installation report and the error text of a refused installation.
#pragma once

#include <QMap>
#include <QString>

class CEsxcliOutputParser {
public:
    // Result codes of an installation.
    enum Code {
        Installed = 0,
        RebootRequired = 1,
        HostNotChanged = 2,
        DowngradeRefused = 3,
        DependencyFailure = 6,
        NotRecognised = 7,
        UntrustedSigner = 100
    };

    CEsxcliOutputParser();

    // Classifies one console output; always 0 (the outcome is read with getResult).
    int parse(const QString& output);
    // 1, leaving both alone, until parse has run (and again after reset).
    int getResult(int& code, QString& name) const;
    // Forgets the header, attributes and error text; the text and the result stay.
    void reset();
    // An outcome that did not come from esxcli output (an installer's exit status).
    void setResult(int code, QString& name);
    // The components named by a refused downgrade; false when there are none.
    bool getDowngradeDetails(QString& components) const;

    // One line of esxcli's "Name: value" layout: the name is the text before
    // the first ":", the value all after it, both with white space
    // simplified. False for a line without ":".
    static bool splitField(const QString& line, QString& name, QString& value);
    // The value of the first line of the text whose name is the given one
    // (letter case counts); false when no line names it.
    static bool firstField(const QString& text, const QString& name, QString& value);

    QString text() const { return m_text; }
    QString header() const { return m_header; }
    QMap<QString, QString> attributes() const { return m_attributes; }
    QString errorText() const { return m_errorText; }

private:
    // The console output, logged line by line in one record.
    void logConsoleOutput() const;
    void parseHeader();
    void splitBody();
    void evaluate();
    void unrecognised(const QString& record);

    QString m_text;
    QString m_header;
    QMap<QString, int> m_headerKinds;
    QMap<QString, QString> m_attributes;
    QString m_errorText;
    int m_resultCode = 0;
    QString m_resultName;
    bool m_parsed = false;
};
