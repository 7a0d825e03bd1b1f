/* Client object registry and the value protocol.

   _cdo_("MainForm") creates the global form object MainForm; each
   _cdo_(control, object, key, form[, afterCreate]) registers one client
   object of a control, so that the control's main object is reachable as
   MainForm.<control name> and every object under registry lookups by
   (control, key). Objects know their form, control and key (norvaForm,
   norvaCtl, norvaKey); a destroyed object leaves the registry. */

/* Generated script names a form by its form name (ajaxRequest(MainForm,
   "callback", ...)); the server knows the form by its objects' client
   names, so the form object's nm is the client name of its panel (or
   window). */
function norvaRegForm(name) {
  // Generated script names the form bare (the global set up by _cdo_(name)).
  if (name && name.isNorvaForm) return name;
  var f = window[name];
  if (!f || !f.isNorvaForm) {
    f = window[name] = { isNorvaForm: true, norvaForm: name, _name_: name, _objs_: {}, _fo_: {}, _pend_: [] };
    Object.defineProperty(f, 'nm', {
      enumerable: false,
      get: function () {
        var o = norvaFormPanel(f) || f._fo_.window || f._fo_['@'];
        return o && o.nm ? o.nm : f._name_;
      }
    });
  }
  return f;
}

/* The registered object of (form, control, key); control null names the
   form's own objects. */
function norvaObj(form, control, key) {
  var f = typeof form === 'string' ? window[form] : form, c;
  if (!f || !f.isNorvaForm) return null;
  if (control === null || control === undefined) {
    return key ? f._fo_[key] || null : f._fo_['@'] || f._fo_.window || f._fo_.form || null;
  }
  c = f._objs_[control];
  return c ? c[key || '@'] || null : null;
}

/* The form panel (rootObj) of a form object. */
function norvaFormPanel(f) {
  var k, o;
  if (!f) return null;
  if (f._panel_) return f._panel_;
  for (k in f._objs_) {
    o = f._objs_[k]['@'];
    if (o && o.isComponent) {
      o = o.findParentBy(function (c) { return c.rootObj; });
      if (o) return o;
    }
  }
  return null;
}

function _cdo_(control, object, key, form, afterCreate) {
  var f, c, k, i, p, rest;
  if (arguments.length === 1) return norvaRegForm(control);
  f = norvaRegForm(form);
  if (!object) return f;
  k = key || '@';
  object.norvaForm = form;
  object.norvaCtl = control;
  object.norvaKey = k;
  if (control === null || control === undefined) {
    f._fo_[k] = object;
    if (k === 'form') f._panel_ = object;
  } else {
    c = f._objs_[control] || (f._objs_[control] = {});
    c[k] = object;
    if (k === '@') {
      f[control] = object;
      if (c.store) c.store.norvaOwner = object;
    } else if (c['@'] && object.isStore) {
      object.norvaOwner = c['@'];
    }
  }
  if (object.isObservable && object.on) {
    object.on('destroy', function () { norvaUnreg(f, control, k, object); }, null, { single: true });
  }
  norvaArmElements(object);
  // Client events that named this object before it was registered.
  rest = [];
  for (i = 0; i < f._pend_.length; i++) {
    p = f._pend_[i];
    if (p.control == control && (p.key || '@') === k) p.fn(object); else rest.push(p);
  }
  f._pend_ = rest;
  if (typeof afterCreate === 'function') afterCreate.call(object, object, f);
  return f;
}

function norvaUnreg(f, control, k, object) {
  var c;
  if (control === null || control === undefined) {
    if (f._fo_[k] === object) delete f._fo_[k];
    if (f._panel_ === object) f._panel_ = null;
    return;
  }
  c = f._objs_[control];
  if (c && c[k] === object) {
    delete c[k];
    if (k === '@' && f[control] === object) delete f[control];
  }
}

function norvaWithObj(form, control, key, fn) {
  var f = typeof form === 'string' ? norvaRegForm(form) : form, o;
  if (!f) return;
  o = norvaObj(f, control, key);
  if (o) fn(o); else f._pend_.push({ control: control, key: key, fn: fn });
}

/* A page's own Ext JS listener on a control's object. */
function _coe_(form, control, key, event, fn) {
  norvaWithObj(form, control, key, function (o) {
    if (o.on) o.on(event, fn, o);
  });
}

/* A page's own handler for a runtime event of a control's object: the
   runtime calls "beforeajax" (object, event name; false cancels the request)
   before an event request of the object and "afterajax" (object, event name)
   after its answer was evaluated. */
function _coxe_(form, control, key, event, fn) {
  norvaWithObj(form, control, key, function (o) {
    var ev = o.norvaEvents || (o.norvaEvents = {});
    (ev[event] || (ev[event] = [])).push(fn);
  });
}

function norvaFireEvent(o, event, args) {
  var l = o && o.norvaEvents && o.norvaEvents[event], i, r = true;
  if (!l) return true;
  for (i = 0; i < l.length; i++) if (l[i].apply(o, args) === false) r = false;
  return r;
}

/* Destroys a client object (given by reference or by its client name). */
function norvaDelete(o) {
  var nm;
  if (typeof o === 'string') { nm = o; o = window[o]; }
  if (!o) return;
  nm = nm || o.nm;
  if (nm && norvaVars._timers[nm] === o) delete norvaVars._timers[nm];
  try {
    if (o.isComponent || o.isStore || o.isObservable) {
      if (o.stopAll) o.stopAll();
      if (!o.destroyed && o.destroy) o.destroy();
    } else if (o.stopAll) {
      o.stopAll();
    } else if (o.destroy && typeof o.destroy === 'function') {
      o.destroy();
    }
  } finally {
    if (nm && window[nm] === o) {
      try { delete window[nm]; } catch (e) { window[nm] = undefined; }
    }
  }
}

/* Field values.

   Each field remembers the value the server knows (_nvS_: its configured
   value, a value the server set with _sfv_, or a posted value the server
   acknowledged with _rsov_). _gv_ posts only fields whose value differs from
   that, each as U+0002 + value id (hex) + U+0002 + display text + U+0002 +
   value; the value id grows whenever a different value is posted. */

function norvaFieldText(f) {
  if (f.isCheckbox || f.isRadio) return f.getValue() ? 'true' : 'false';
  var v = f.getRawValue();
  return v === null || v === undefined ? '' : String(v);
}

function norvaNl(s) { return String(s).replace(/\r\n?/g, '\n'); }

function norvaServerText(f) {
  if (f._nvS_ === undefined) {
    var o = f.originalValue;
    if (f.isCheckbox || f.isRadio) f._nvS_ = o ? 'true' : 'false';
    else f._nvS_ = o === null || o === undefined ? '' : String(o);
  }
  return f._nvS_;
}

function norvaFields(panel) {
  if (!panel || !panel.isContainer || panel.destroyed) return [];
  return panel.query('field');
}

function _gv_(panel) {
  var fields = norvaFields(panel), parts = [], i, f, name, v;
  for (i = 0; i < fields.length; i++) {
    f = fields[i];
    name = f.name || f.nm;
    if (!name || f.destroyed) continue;
    v = norvaFieldText(f);
    if (norvaNl(v) === norvaNl(norvaServerText(f))) continue;
    if (f._nvP_ !== v) {
      f._nvId_ = (f._nvId_ || 0) + 1;
      f._nvP_ = v;
    }
    parts.push(name + '=' + encodeURIComponent('\u0002' + f._nvId_.toString(16).toUpperCase() + '\u0002' +
      (f.isPickerField ? v : '') + '\u0002' + v));
  }
  norvaPostActive(panel, parts);
  return parts.length ? '&_fp_=' + encodeURIComponent(parts.join('&')) : '';
}

/* The form's focused control, posted as the pseudo field _ac_ whenever it
   differs from the one last posted (the server's ActiveControl), for forms
   that asked for it (postAc, set by a form that uses ActiveControl). */
function norvaPostActive(panel, parts) {
  var c = panel.postAc && Ext.ComponentManager.getActiveComponent && Ext.ComponentManager.getActiveComponent();
  if (!c || !c.nm || c === panel || !panel.el || !c.el || !panel.el.dom.contains(c.el.dom)) return;
  if (panel._acP_ === c.nm) return;
  panel._acP_ = c.nm;
  parts.push('_ac_=' + encodeURIComponent(c.nm));
}

/* The server acknowledges the posted value with id vid. */
function _rsov_(f, vid) {
  if (!f) return;
  vid = parseInt(vid, 10);
  if (f._nvP_ !== undefined && vid === f._nvId_) f._nvS_ = f._nvP_;
}

/* The server sets a field's value (no value given: the value the field's
   input element holds now, after the server changed it in place). Neither
   form sends a change event back. */
function _sfv_(f, vid, value) {
  if (!f || f.destroyed) return;
  var hasValue = arguments.length > 2, raw;
  f.suspendEvent('change');
  try {
    if (hasValue) {
      if (f.isCheckbox || f.isRadio) f.setValue(value === true || value === 'true');
      else f.setValue(value === null || value === undefined ? '' : String(value));
    } else if (f.inputEl && f.inputEl.dom) {
      raw = f.inputEl.dom.value;
      f.rawValue = raw;
      f.value = raw;
    }
    f.lastValue = f.getValue();
  } finally {
    f.resumeEvent('change');
  }
  f._nvS_ = norvaFieldText(f);
  f._nvP_ = undefined;
}
