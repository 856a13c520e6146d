// CParserException: a syntax error in a query condition.
#pragma once

#include <QString>
#include <exception>

class CParserException : public std::exception {
public:
    explicit CParserException(const QString& text) : message(text) {}
    ~CParserException() override;

    // The whole error text (what() is not overridden).
    QString message;
};
