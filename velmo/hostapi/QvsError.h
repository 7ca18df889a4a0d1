// The host's error objects. A QvsError serialises to one element named xmldef::error (see
// docs/errors.md); FrontendError marks invalid command values; QvsWarning is a warning element.
#pragma once

#include <exception>
#include <string>

#include "hostapi/qvsapi.h"

class QVS_API QvsError : public std::exception {
 public:
  QvsError(const std::string& text, const std::string& detail = "", const std::string& help = "");
  QvsError(const QvsError& other);
  QvsError& operator=(const QvsError& other);
  ~QvsError() override;

  // Names the module and the object the error arose in; a later call replaces an earlier one.
  void CrossReference(const std::string& referenceClass, const std::string& referenceName);
  std::string GetXml() const;

  const std::string& GetText() const { return text_; }
  const std::string& GetDetail() const { return detail_; }
  const std::string& GetHelp() const { return help_; }
  const std::string& GetReferenceClass() const { return referenceClass_; }
  const std::string& GetReferenceName() const { return referenceName_; }
  const char* what() const noexcept override;

  // The stable code of an error text: the same text always gives the same code.
  static std::string ErrorCode(const std::string& text);

 private:
  std::string text_;
  std::string detail_;
  std::string help_;
  std::string referenceClass_;
  std::string referenceName_;
};

class QVS_API FrontendError : public QvsError {
 public:
  FrontendError(const std::string& text, const std::string& detail = "");
  ~FrontendError() override;
};

class QVS_API QvsWarning {
 public:
  QvsWarning(const std::string& text, const std::string& detail = "");
  std::string GetXml() const;

  const std::string& GetText() const { return text_; }
  const std::string& GetDetail() const { return detail_; }

 private:
  std::string text_;
  std::string detail_;
};
