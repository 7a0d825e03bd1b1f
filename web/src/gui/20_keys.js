/* Document key handling of the application's first form.

   _dko_ options: BS (Backspace outside editable fields), tab, ESC, F5 (and
   Ctrl+R), all (every one of these) and rClick (the context menu) lose their
   browser action. Navigation keys (norvaVars.gNavigate, or the active form
   panel's gNavigate) move the focus along the form's tab order, and the
   submit and cancel keys send "submit" and "cancel" with the field values.
   Monitored keys (mKeys) are sent to the active form as "keydown". */

function norvaEditable(t) {
  if (!t || !t.tagName) return false;
  var n = t.tagName.toLowerCase(), ty = (t.type || '').toLowerCase();
  if (t.isContentEditable) return true;
  if (n === 'textarea') return !t.readOnly && !t.disabled;
  if (n === 'input') return !t.readOnly && !t.disabled && !/^(button|submit|reset|checkbox|radio|file|image|hidden)$/.test(ty);
  return false;
}

function norvaShift(e) { return (e.shiftKey ? 1 : 0) | (e.altKey ? 2 : 0) | (e.ctrlKey ? 4 : 0); }

function norvaKeyMatch(def, e) {
  return def && def.k && e.keyCode === def.k && (def.s || 0) === norvaShift(e);
}

/* Focusable controls of a form panel in tab order. */
function norvaTabList(panel) {
  var list = [], all = panel.query('*'), i, c;
  for (i = 0; i < all.length; i++) {
    c = all[i];
    if (c.norvaTab !== undefined && c.uTabStop !== false && !c.disabled && c.isVisible(true) &&
        !(c.readOnly && c.isFormField)) list.push(c);
  }
  list.sort(function (a, b) { return a.norvaTab - b.norvaTab; });
  if (panel.tabItems) {
    panel.tabItems.clear();
    for (i = 0; i < list.length; i++) panel.tabItems.add(String(list[i].norvaTab), list[i]);
  }
  return list;
}

/* Moves the focus to the next (dir 1) or previous (dir -1) control. */
function norvaMoveFocus(panel, dir, nav) {
  var list = norvaTabList(panel), cur = Ext.ComponentManager.getActiveComponent ?
      Ext.ComponentManager.getActiveComponent() : null, i = -1, j, n;
  if (!list.length) return false;
  while (cur && list.indexOf(cur) < 0) cur = cur.ownerCt;
  if (cur) i = list.indexOf(cur);
  j = i + dir;
  if (j >= list.length || j < 0) {
    if (nav && nav.c === false && i >= 0) return true;
    j = j < 0 ? list.length - 1 : 0;
  }
  n = list[j];
  n.focus(!!(nav && nav.st));
  return true;
}

function norvaOnKeyDown(e) {
  var o = norvaVars._keyOpts || {}, k = e.keyCode, all = o.all, t = e.target,
      panel = norvaVars._actFrm_ || norvaVars._mFrm_, nav, mk, i, a, hit, ch;
  if (!panel || panel.destroyed) panel = null;
  nav = (panel && panel.gNavigate && panel.gNavigate.e) ? panel.gNavigate : norvaVars.gNavigate;
  if (panel && nav && nav.e) {
    if (k === 9 && nav.t && !e.ctrlKey && !e.altKey) {
      if (norvaMoveFocus(panel, e.shiftKey ? -1 : 1, nav)) { e.preventDefault(); return; }
    }
    if (norvaKeyMatch(nav.gn, e)) { norvaMoveFocus(panel, 1, nav); if (!nav.gn.h) e.preventDefault(); return; }
    if (norvaKeyMatch(nav.gp, e)) { norvaMoveFocus(panel, -1, nav); if (!nav.gp.h) e.preventDefault(); return; }
    if (norvaKeyMatch(nav.gs, e)) { ajaxRequest(panel, 'submit', {}, undefined, true); if (!nav.gs.h) e.preventDefault(); return; }
    if (norvaKeyMatch(nav.gc, e)) { ajaxRequest(panel, 'cancel', {}, undefined, true); if (!nav.gc.h) e.preventDefault(); return; }
  }
  mk = (panel && panel.mKeys && panel.mKeys.e) ? panel.mKeys : norvaVars.mKeys;
  if (panel && mk && mk.e) {
    hit = null;
    if (mk.ea) hit = { h: mk.ha !== false };
    a = mk.a || [];
    ch = e.key && e.key.length === 1 ? e.key : '';
    for (i = 0; !hit && i < a.length; i++) {
      if ((a[i].ks && k >= a[i].ks && k <= (a[i].ke || a[i].ks)) ||
          (a[i].cs && ch && ch >= a[i].cs && ch <= (a[i].ce || a[i].cs))) hit = { h: a[i].h !== false };
    }
    if (hit) {
      ajaxRequest(panel, 'keydown', { key: k, ss: norvaShift(e) }, undefined, true);
      if (!hit.h) { e.preventDefault(); return; }
    }
  }
  if ((all || o.BS) && k === 8 && !norvaEditable(t)) e.preventDefault();
  else if ((all || o.tab) && k === 9) e.preventDefault();
  else if ((all || o.ESC) && k === 27) e.preventDefault();
  else if ((all || o.F5) && (k === 116 || (e.ctrlKey && (k === 82)))) e.preventDefault();
}

function norvaOnContextMenu(e) {
  var o = norvaVars._keyOpts || {};
  if (o.rClick || o.all) e.preventDefault();
}

/* Clears the form's key handling. */
function _cwk_() {
  if (norvaVars._keyOn_) {
    document.removeEventListener('keydown', norvaOnKeyDown, false);
    document.removeEventListener('contextmenu', norvaOnContextMenu, false);
    norvaVars._keyOn_ = false;
  }
  norvaVars._keyOpts = null;
}

/* Defines the document key handling (options above). */
function _dko_(opts) {
  _cwk_();
  norvaVars._keyOpts = opts || {};
  document.addEventListener('keydown', norvaOnKeyDown, false);
  document.addEventListener('contextmenu', norvaOnContextMenu, false);
  norvaVars._keyOn_ = true;
}

/* Key preview (a form panel's keyprv): key events inside the form reach the
   form panel first, as its own keydown, keyup and keypress events
   (panel, event), before the control that has the focus sees them. */
function norvaKeyPreview(be) {
  var c = Ext.Component.fromElement(be.target), p = c ? norvaPanelOf(c) : null;
  if (!p || !p.keyprv || p.destroyed || !p.hasListeners[be.type]) return;
  p.fireEvent(be.type, p, new Ext.event.Event(be));
}
document.addEventListener('keydown', norvaKeyPreview, true);
document.addEventListener('keyup', norvaKeyPreview, true);
document.addEventListener('keypress', norvaKeyPreview, true);
