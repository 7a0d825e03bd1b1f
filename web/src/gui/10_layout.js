/* Element, layout and mask calls of generated script. */

/* The Ext.Element that a member path names on a component: "inputEl",
   "bodyEl", "header", "header.body" (a component on the path stands for its
   element); null when the path does not lead to an element. */
function norvaMemberEl(cmp, path) {
  var o = cmp, parts = String(path).split('.'), i;
  for (i = 0; i < parts.length && o; i++) o = o[parts[i]];
  if (!o) return null;
  if (o.isComponent) return o.el || null;
  if (o.isElement || o.dom) return o;
  if (o.nodeType === 1) return Ext.get(o);
  return null;
}

function norvaApplyStyle(el, prop, value) {
  if (prop !== null && typeof prop === 'object') el.setStyle(prop);
  else el.setStyle(prop, value === null || value === undefined ? '' : value);
}

function norvaApplyAttr(el, prop, value) {
  var d = el.dom;
  if (prop in d && typeof d[prop] !== 'function') {
    if (typeof d[prop] === 'number') d[prop] = parseInt(value, 10) || 0;
    else d[prop] = value;
  } else {
    d.setAttribute(prop, value);
  }
}

Ext.define('Norva.override.ComponentElements', {
  override: 'Ext.Component',

  /* Sets a style or an attribute on the component's elements. kind 0: style
     of the main element; 1: style of the inner elements that the selector
     (or the member name) matches, all of them when `all` is true, else the
     first; 2: attribute or DOM property of the main element or of the member
     element; 3: style of the member element (main element without one); 4:
     style of a field's border box (trigger or input wrapper). prop may be an
     object of style properties (value null). */
  setElProp: function (prop, value, kind, sel, all, member) {
    var me = this, els = [], el, list, i;
    if (!me.rendered) {
      me.on('afterrender', function () { me.setElProp(prop, value, kind, sel, all, member); }, me, { single: true });
      return me;
    }
    if (me.destroyed || !me.el) return me;
    kind = parseInt(kind, 10) || 0;
    if (member) {
      el = norvaMemberEl(me, member);
      if (el) els.push(el);
    } else if (kind === 1 && sel) {
      if (typeof sel === 'string' && me[sel] && (me[sel].isElement || me[sel].isComponent)) {
        el = norvaMemberEl(me, sel);
        if (el) els.push(el);
      } else if (typeof sel === 'string') {
        list = all ? me.el.query(sel, false) : [me.el.down(sel)];
        for (i = 0; i < list.length; i++) if (list[i]) els.push(list[i]);
      } else {
        el = sel.isComponent ? sel.el : Ext.get(sel);
        if (el) els.push(el);
      }
    } else if (kind === 4) {
      el = me.triggerWrap || me.inputWrap || me.inputEl || me.el;
      els.push(el);
    } else {
      els.push(me.el);
    }
    for (i = 0; i < els.length; i++) {
      if (kind === 2) norvaApplyAttr(els[i], prop, value);
      else norvaApplyStyle(els[i], prop, value);
    }
    return me;
  },

  /* Tab position (sub-object number + index * 10) in the form's tab order. */
  addToTab: function (n) {
    var me = this, root;
    me.norvaTab = n;
    root = me.findParentBy(function (c) { return c.rootObj; });
    if (root && root.tabItems) root.tabItems.add(String(n), me);
    else if (!me.norvaTabWait) {
      me.norvaTabWait = true;
      me.on('added', function () { me.norvaTabWait = false; me.addToTab(me.norvaTab); }, me, { single: true });
    }
    return me;
  },

  /* Screen mask (configuration norvaMask) over the target or the component. */
  norvaMaskTarget: function () {
    var m = this.norvaMask, t = m && m.targetObj;
    return t && t.isComponent ? t : this;
  },

  showMask: function (msg) {
    var me = this, m = me.norvaMask || {}, t = me.norvaMaskTarget(), text, a, mel;
    if (!t.rendered) {
      t.on('afterrender', function () { me.showMask(msg); }, me, { single: true });
      return me;
    }
    if (t.destroyed) return me;
    text = msg !== undefined && msg !== null ? msg : (m.maskUseMsg === false ? '' : (m.maskMsg || 'Please wait...'));
    t.mask(text);
    a = m.maskAttribs;
    if (a) {
      mel = t.el.down('.' + Ext.baseCSSPrefix + 'mask', true);
      if (mel) {
        if (a.color) mel.style.backgroundColor = a.color;
        if (a.opacity !== undefined) mel.style.opacity = a.opacity;
      }
    }
    return me;
  },

  hideMask: function () {
    var t = this.norvaMaskTarget();
    if (t.rendered && !t.destroyed) t.unmask();
    return this;
  }
});

Ext.define('Norva.override.PanelBody', {
  override: 'Ext.panel.Panel',

  /* Sets a style property of the panel's body. */
  setBodyProp: function (prop, value) {
    var me = this;
    if (!me.rendered) {
      me.on('afterrender', function () { me.setBodyProp(prop, value); }, me, { single: true });
      return me;
    }
    if (me.body) norvaApplyStyle(me.body, prop, value);
    return me;
  }
});

/* Global calls with the object as first argument. */
function showMask(o, msg) { if (o && o.showMask) o.showMask(msg); }
function hideMask(o) { if (o && o.hideMask) o.hideMask(); }
function setElProp(o, prop, value, kind, sel, all, member) { if (o && o.setElProp) o.setElProp(prop, value, kind, sel, all, member); }

/* Position of an object; null keeps a coordinate. rel: the form, frame or
   control the position is relative to (floating objects). */
function _sps_(o, x, y, mobile, rel) {
  var cx, cy, xy;
  if (!o || o.destroyed || !o.setPosition) return;
  if (x === null || x === undefined || y === null || y === undefined) {
    if (o.rendered && o.getLocalXY) { xy = o.getLocalXY(); cx = xy[0]; cy = xy[1]; } else { cx = o.x || 0; cy = o.y || 0; }
    if (x === null || x === undefined) x = cx;
    if (y === null || y === undefined) y = cy;
  }
  if (rel && rel.isComponent && rel.rendered && o.floating) {
    xy = rel.getXY();
    o.setPagePosition(xy[0] + x, xy[1] + y);
  } else {
    o.setPosition(x, y);
  }
}

/* Size of an object; undefined keeps a dimension. While a panel's size is
   locked (sizeLocked, set by the server around a collapse it asked for) the
   size is kept and applied once the lock is lifted and the panel is
   expanded, so that a collapsed panel is not stretched open. */
function _ssz_(o, w, h) {
  if (!o || o.destroyed || !o.setSize) return;
  w = w === null ? undefined : w;
  h = h === null ? undefined : h;
  if (o.sizeLocked) {
    o.norvaHeldSize = [w, h];
    return;
  }
  o.setSize(w, h);
}

Object.defineProperty(Ext.panel.Panel.prototype, 'sizeLocked', {
  configurable: true,
  get: function () { return !!this.norvaSizeLocked; },
  set: function (v) {
    var me = this;
    me.norvaSizeLocked = !!v;
    if (v || !me.norvaHeldSize || me.norvaHeldWait) return;
    if (!me.collapsed) {
      norvaApplyHeldSize(me);
    } else {
      me.norvaHeldWait = true;
      me.on('expand', function () { me.norvaHeldWait = false; norvaApplyHeldSize(me); }, null, { single: true });
    }
  }
});

function norvaApplyHeldSize(p) {
  var s = p.norvaHeldSize;
  p.norvaHeldSize = null;
  if (s && !p.sizeLocked) _ssz_(p, s[0], s[1]);
}

/* Resizes of the browser window reach the main form as "uresize" with the
   viewport's width and height, once the size has settled (unless the form
   set noScrRes: MonitorScreenResize off). */
Ext.on('resize', function (w, h) {
  var f = norvaVars._mFrm_;
  if (!f || f.destroyed || f.noScrRes || norvaSyncObj.closed || !(w + h > 0)) return;
  ajaxRequest(f, 'uresize', { w: w, h: h });
}, null, { buffer: 250 });

/* The form panel (rootObj) of a window, panel or control. */
function norvaPanelOf(o) {
  var p;
  if (!o || !o.isComponent) return null;
  if (o.rootObj) return o;
  if (o.items && o.items.findBy) {
    p = o.items.findBy(function (c) { return c.rootObj; });
    if (p) return p;
  }
  return o.findParentBy(function (c) { return c.rootObj; });
}

/* The form that became active (window or page panel). */
function _saf_(o) {
  var p = norvaPanelOf(o), old = norvaVars._actFrm_;
  if (!p) return;
  if (old && old !== p) old.uActive = false;
  p.uActive = true;
  norvaVars._actFrm_ = p;
}

/* The form that became inactive. */
function _sdf_(o) {
  var p = norvaPanelOf(o);
  if (!p) return;
  p.uActive = false;
  if (norvaVars._actFrm_ === p) norvaVars._actFrm_ = null;
}

/* Keeps a shown form window inside the browser's viewport. */
function _axy_(o) {
  var w = o && o.isComponent ? (o.floating ? o : o.up('window')) : null, vw, vh, xy, x, y, ww, wh;
  if (!w || !w.rendered || w.destroyed || !w.isVisible()) return;
  vw = Ext.Element.getViewportWidth();
  vh = Ext.Element.getViewportHeight();
  xy = w.getXY();
  ww = w.getWidth();
  wh = w.getHeight();
  x = Math.max(0, Math.min(xy[0], vw - ww));
  y = Math.max(0, Math.min(xy[1], vh - wh));
  if (x !== xy[0] || y !== xy[1]) w.setPagePosition(x, y);
}

/* Page mask behind a modal form: covers the page just below the form
   window; it follows the window's z-order and visibility until _hdmask_. */
function _shmask_(o, msg, behind) {
  var t = o && o.isComponent ? o : null, m;
  if (!t || t.destroyed) return;
  m = t.norvaPageMask;
  if (!m) {
    m = t.norvaPageMask = document.createElement('div');
    m.className = 'x-norva-page-mask';
    document.body.appendChild(m);
    t.on({
      show: norvaPlaceMask, activate: norvaPlaceMask, afterrender: norvaPlaceMask,
      hide: function () { if (t.norvaPageMask) t.norvaPageMask.style.display = 'none'; },
      destroy: function () { _hdmask_(t); }
    });
  }
  m.textContent = typeof msg === 'string' ? msg : '';
  m.norvaBehind = behind !== false;
  norvaPlaceMask(t);
}

function norvaPlaceMask(t) {
  var m = t && t.norvaPageMask, z;
  if (!m || !t.rendered || t.hidden) return;
  z = parseInt(t.el.getStyle('z-index'), 10);
  m.style.zIndex = isNaN(z) ? 19000 : (m.norvaBehind ? z - 1 : z + 1);
  m.style.display = 'block';
}

function _hdmask_(o, behind) {
  var t = o && o.isComponent ? o : null;
  if (!t || !t.norvaPageMask) return;
  if (t.norvaPageMask.parentNode) t.norvaPageMask.parentNode.removeChild(t.norvaPageMask);
  t.norvaPageMask = null;
  t.un({ show: norvaPlaceMask, activate: norvaPlaceMask, afterrender: norvaPlaceMask });
}

/* Login form: keeps the window centred while the browser window resizes. */
function addLoginResizeEvent(w) {
  var h;
  if (!w || !w.isComponent) return;
  norvaVars._loginFrm = w;
  h = function () { if (!w.destroyed && w.rendered && w.isVisible()) w.center(); };
  Ext.on('resize', h, null, { buffer: 100 });
  w.on('destroy', function () {
    Ext.un('resize', h);
    if (norvaVars._loginFrm === w) norvaVars._loginFrm = null;
  });
}

/* A warning bar at the top of the page (unsupported browser). */
function showBrowserWarning(text) {
  var d = document.createElement('div'), c = document.createElement('span');
  d.className = 'x-norva-browser-warning';
  d.innerHTML = String(text);
  c.className = 'x-norva-browser-warning-close';
  c.innerHTML = '&#215;';
  c.onclick = function () { if (d.parentNode) d.parentNode.removeChild(d); };
  d.appendChild(c);
  document.body.appendChild(d);
  return d;
}
