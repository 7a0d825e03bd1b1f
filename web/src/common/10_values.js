/* Value helpers used by generated script. Texts returned by _xl_, _gkp_,
   _gkc_ and _pss_ are spliced unescaped into the parameter text of an event
   request, so they are returned percent-encoded. */

/* Date from the 14 digits "yyyymmddhhnnss" (local time). */
function _pd_(text) {
  var s = String(text == null ? '' : text);
  if (!/^\d{14}$/.test(s)) {
    if (/^\d{8}$/.test(s)) s += '000000';
    else return null;
  }
  var n = function (a, b) { return parseInt(s.substring(a, b), 10); };
  return new Date(n(0, 4), n(4, 6) - 1, n(6, 8), n(8, 10), n(10, 12), n(12, 14));
}

function _pad2_(v) { return (v < 10 ? '0' : '') + v; }

/* The 14-digit form of a date, the inverse of _pd_. */
function _fd_(d) {
  return '' + d.getFullYear() + _pad2_(d.getMonth() + 1) + _pad2_(d.getDate()) +
    _pad2_(d.getHours()) + _pad2_(d.getMinutes()) + _pad2_(d.getSeconds());
}

/* Plain text of an Ext JS value as the server reads it: Booleans as
   true/false, dates typed with the U+0003 "d" prefix, arrays joined by ",". */
function _xv_(v) {
  if (v === null || v === undefined) return '';
  if (v instanceof Date) return isNaN(v.getTime()) ? '' : '\u0003d\u0003' + _fd_(v);
  if (Ext.isArray(v)) {
    var parts = [];
    for (var i = 0; i < v.length; i++) parts.push(_xv_(v[i]));
    return parts.join(',');
  }
  if (typeof v === 'object') {
    if (v.isModel) return _xv_(v.get('val') !== undefined ? v.get('val') : v.getId());
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }
  return String(v);
}

/* An Ext JS value (change events' new and old values) as parameter text. */
function _xl_(v) { return encodeURIComponent(_xv_(v)); }

/* The character of a keypress event. */
function _gkp_(cmp, e) {
  var c = e && e.getCharCode ? e.getCharCode() : 0;
  return encodeURIComponent(c ? String.fromCharCode(c) : '');
}

/* The key code of a keydown or keyup event. */
function _gkc_(cmp, e) { return String(e && e.getKey ? e.getKey() : 0); }

/* Shift state of a key event: bit 0 Shift, bit 1 Alt, bit 2 Ctrl. */
function _pss_(cmp, e) {
  if (!e) return '0';
  return String((e.shiftKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.ctrlKey ? 4 : 0));
}

/* Extra parameters of a combo box key event: the text selection of its input. */
function _asst_(cmp) {
  var d = cmp && cmp.inputEl && cmp.inputEl.dom, s = 0, e = 0;
  if (d) {
    try { s = d.selectionStart || 0; e = d.selectionEnd || 0; } catch (x) { s = e = 0; }
  }
  return '&selStart=' + s + '&selEnd=' + e;
}

/* Client information sent with the event "cinfo": br (1 chrome, 2 gecko,
   4 ie, 8 opera, 16 safari, 32 webkit), os (1 linux, 2 mac, 4 windows), bv
   (browser version), ww and wh (size of the browser's viewport). */
function _gci_() {
  var br = 0, bv = 0, os = 0;
  if (Ext.isChrome) { br |= 1; bv = Ext.chromeVersion; }
  if (Ext.isGecko) { br |= 2; bv = bv || Ext.firefoxVersion || Ext.geckoVersion; }
  if (Ext.isIE || Ext.isEdge) { br |= 4; bv = bv || Ext.ieVersion || Ext.edgeVersion; }
  if (Ext.isOpera) { br |= 8; bv = bv || Ext.operaVersion; }
  if (Ext.isSafari) { br |= 16; bv = bv || Ext.safariVersion; }
  if (Ext.isWebKit) { br |= 32; bv = bv || Ext.webKitVersion; }
  if (Ext.isLinux) os = 1; else if (Ext.isMac) os = 2; else if (Ext.isWindows) os = 4;
  return 'br=' + br + ';os=' + os + ';bv=' + (parseInt(bv, 10) || 0) +
    ';ww=' + Ext.Element.getViewportWidth() + ';wh=' + Ext.Element.getViewportHeight();
}
