#include "core/web/webget-errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WebGetTranslateError, NamesTheListedCodesAndUnknownForTheRest) {
  struct Row {
    int code;
    const char* name;
  };
  const Row rows[] = {
      {0, "Unknown"},          {950, "Connect"},       {954, "BadByteRange"},    {956, "UserAbort"},
      {959, "SizeLimit"},      {960, "Compression"},   {962, "Underflow"},       {963, "Validation"},
      {964, "OS"},             {972, "AuthRequestCancel"}, {976, "InvalidContent"}, {978, "RangeNotSupported"},
      {979, "HashFailure"},    {981, "AuthHeaderNotFound"}, {982, "AuthNotSupported"}, {985, "RedirectLimit"},
      {986, "HeaderCorrupt"},  {987, "JSON"},          {992, "XML"},             {993, "YAML"},
      {988, "VCDiff"},         {989, "Storage"},       {994, "Network"},
      // Status texts exist for 990 and 991, names do not; HTTP statuses have none.
      {990, "Unknown"},        {991, "Unknown"},       {404, "Unknown"},         {-1, "Unknown"},
  };
  for (const Row& row : rows) EXPECT_EQ(std::string(WebGet_TranslateError(row.code)), row.name) << row.code;
}

}  // namespace
