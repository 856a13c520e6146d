// CConditionParser: checks a query condition (comparisons joined by AND and OR,
// grouped with parentheses) and rewrites it into the tokenised form the query
// builders read: "( ", " )", name|$|operator|$|value, " AND ", " OR ".
#pragma once

#include <QChar>
#include <QString>

class CConditionParser {
public:
    CConditionParser();
    explicit CConditionParser(const QString& condition);
    virtual ~CConditionParser();

    // The tokenised condition; on a syntax error prints the error and gives a
    // null string.
    QString parse();

private:
    enum class Logical { Operator, End };

    QChar next();
    QChar peek(int k) const;
    QChar current() const;
    void takeTwo();
    bool skipBlanks();
    bool openParenthesis();
    bool closeParenthesis();
    bool identifierCharacters();
    void identifier();
    bool lessThan();
    bool greaterThan();
    bool equalTo();
    bool lessOrEqual();
    bool greaterOrEqual();
    bool notEqual();
    bool like();
    void comparisonOperator();
    bool openBrace();
    bool closeBrace();
    bool braceLiteral();
    void value();
    void comparison();
    Logical logicalOperator();
    [[noreturn]] void fail(const char* text) const;

    int position = -1;
    int depth = 0;
    QString output;
    QString condition;
};
