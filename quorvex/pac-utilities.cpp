// The helper functions every PAC script may call, written after the
// conventions all PAC engines share. They are evaluated before the script;
// dnsResolve, dnsResolveEx, myIpAddress, myIpAddressEx and alert are the
// executor's natives. The time helpers read the executor's clock through
// __pacClockMs (milliseconds since 1970), which it sets before each call.
#include "quorvex/proxy-execute.h"

// Range helpers turn both ends and the present into one number, and __pacInRange compares them.
// timeRange(8, 30, 17, 0) compares minutes 510 to 1020. dateRange(15, 'DEC', 6, 'JAN') has keys
// 1115 and 6, months counting from 0; as low exceeds high it wraps, and 20 December (1120)
// matches. Fields missing from the bounds are left out of the present's key too, and both halves
// must name the same fields. In isInNet the >>> 0 makes both masked values unsigned, because &
// yields signed 32-bit numbers. The raw string ends at its closing delimiter, so the script text
// must not contain that sequence.
const char* const MOZILLA_PAC_JAVASCRIPT = R"PAC(
function dnsDomainIs(host, domain) {
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}

function dnsDomainLevels(host) {
  return host.split('.').length - 1;
}

function isPlainHostName(host) {
  return host.indexOf('.') == -1 && host.indexOf(':') == -1;
}

function localHostOrDomainIs(host, hostdom) {
  return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0;
}

function isResolvable(host) {
  return dnsResolve(host) != null;
}

function __pacAddress(text) {
  var parts = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (parts == null) return null;
  var value = 0;
  for (var i = 1; i <= 4; i++) {
    if (parts[i] > 255) return null;
    value = value * 256 + Number(parts[i]);
  }
  return value;
}

function isInNet(host, pattern, mask) {
  var address = __pacAddress(host);
  if (address == null) {
    var resolved = dnsResolve(host);
    if (resolved == null) return false;
    address = __pacAddress(resolved);
  }
  var network = __pacAddress(pattern), bits = __pacAddress(mask);
  if (address == null || network == null || bits == null) return false;
  return ((address & bits) >>> 0) == ((network & bits) >>> 0);
}

function shExpMatch(text, pattern) {
  pattern = pattern.replace(/\./g, '\\.').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + pattern + '$').test(text);
}

var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

// The arguments without a trailing "GMT", and whether it was there.
function __pacArguments(list) {
  var values = Array.prototype.slice.call(list);
  var gmt = values.length > 0 && values[values.length - 1] == 'GMT';
  if (gmt) values.pop();
  return {values: values, gmt: gmt, now: new Date(__pacClockMs)};
}

// Whether `now` lies in [low, high], both ends included; a range whose low
// end lies above its high end wraps around.
function __pacInRange(now, low, high) {
  return low <= high ? low <= now && now <= high : now >= low || now <= high;
}

function weekdayRange() {
  var a = __pacArguments(arguments);
  if (a.values.length < 1 || a.values.length > 2) return false;
  var day = a.gmt ? a.now.getUTCDay() : a.now.getDay();
  var low = __pacDays.indexOf(a.values[0]);
  var high = a.values.length == 2 ? __pacDays.indexOf(a.values[1]) : low;
  if (low < 0 || high < 0) return false;
  return __pacInRange(day, low, high);
}

// One half of a dateRange: a day (1-31), a month name, a year, in any
// subset kept in year, month, day order.
function __pacDatePart(values) {
  var part = {};
  for (var i = 0; i < values.length; i++) {
    var month = __pacMonths.indexOf(values[i]);
    var number = parseInt(values[i], 10);
    if (month >= 0) part.month = month;
    else if (isNaN(number)) return null;
    else if (number < 32) part.day = number;
    else part.year = number;
  }
  return part;
}

function __pacDateKey(part, fields) {
  var key = 0;
  if (fields.year) key += part.year * 10000;
  if (fields.month) key += part.month * 100;
  if (fields.day) key += part.day;
  return key;
}

function dateRange() {
  var a = __pacArguments(arguments);
  var n = a.values.length;
  if (n < 1 || n > 6 || (n > 1 && n % 2 != 0)) return false;
  var now = a.gmt ? {year: a.now.getUTCFullYear(), month: a.now.getUTCMonth(), day: a.now.getUTCDate()}
                  : {year: a.now.getFullYear(), month: a.now.getMonth(), day: a.now.getDate()};
  var low = __pacDatePart(n == 1 ? a.values : a.values.slice(0, n / 2));
  var high = n == 1 ? low : __pacDatePart(a.values.slice(n / 2));
  if (low == null || high == null) return false;
  var fields = {year: 'year' in low, month: 'month' in low, day: 'day' in low};
  if (fields.year != ('year' in high) || fields.month != ('month' in high) || fields.day != ('day' in high)) return false;
  return __pacInRange(__pacDateKey(now, fields), __pacDateKey(low, fields), __pacDateKey(high, fields));
}

function timeRange() {
  var a = __pacArguments(arguments);
  var n = a.values.length;
  if (n != 1 && n != 2 && n != 4 && n != 6) return false;
  var now = a.gmt ? [a.now.getUTCHours(), a.now.getUTCMinutes(), a.now.getUTCSeconds()]
                  : [a.now.getHours(), a.now.getMinutes(), a.now.getSeconds()];
  var v = a.values.map(function (x) { return parseInt(x, 10); });
  if (n == 1) return now[0] == v[0];
  var fields = n / 2;
  var key = function (parts) {
    var total = 0;
    for (var i = 0; i < fields; i++) total = total * 60 + parts[i];
    return total;
  };
  return __pacInRange(key(now), key(v.slice(0, fields)), key(v.slice(fields)));
}
)PAC";
