/* Field features configured by generated script: input masks
   (norvaInpMaskObj) and the icon of a combo box's selected item (hasIcon). */

/* An input mask {mask, placeholder}. In the mask 9 stands for a digit, a for
   a letter, * for a letter or digit; a backslash makes the next character a
   literal, and every other character is a literal. Empty slots show the
   placeholder ("_" unless given). The field's value is the text as shown,
   literals and placeholders included (the server removes the mask as its
   own settings say); a field with no slot filled is empty. */
function NorvaMask(cfg) {
  var m = String(cfg.mask || ''), i, c, test;
  this.ph = cfg.placeholder ? String(cfg.placeholder).charAt(0) : '_';
  this.tests = [];  // per position: the slot's test, or null for a literal
  this.shown = [];  // per position: the literal, or the placeholder
  for (i = 0; i < m.length; i++) {
    c = m.charAt(i);
    if (c === '\\' && i + 1 < m.length) c = m.charAt(++i);
    else if ((test = NorvaMask.slots[c])) {
      this.tests.push(test);
      this.shown.push(this.ph);
      continue;
    }
    this.tests.push(null);
    this.shown.push(c);
  }
}

NorvaMask.digit = function (c) { return c >= '0' && c <= '9'; };
NorvaMask.letter = function (c) { return c.toLowerCase() !== c.toUpperCase(); };
NorvaMask.slots = {
  '9': NorvaMask.digit,
  a: NorvaMask.letter,
  '*': function (c) { return NorvaMask.digit(c) || NorvaMask.letter(c); }
};

Ext.apply(NorvaMask.prototype, {
  empty: function () { return this.shown.join(''); },

  filled: function (text) {
    for (var i = 0; i < this.tests.length; i++) {
      if (this.tests[i] && text.charAt(i) && text.charAt(i) !== this.ph) return true;
    }
    return false;
  },

  /* Any text in the mask's form: a text already in that form keeps its
     slots; otherwise its characters fill the slots in order (literals of
     the mask in it are passed over, characters no slot takes are dropped). */
  conform: function (text) {
    var out = [], n = this.tests.length, j = 0, i, c;
    text = text === null || text === undefined ? '' : String(text);
    for (i = 0; i < n; i++) {
      if (!this.tests[i]) {
        out.push(this.shown[i]);
        if (text.charAt(j) === this.shown[i]) j++;
        continue;
      }
      while (j < text.length && (c = text.charAt(j)) !== this.ph && !this.tests[i](c)) j++;
      out.push(j < text.length ? text.charAt(j++) : this.ph);
    }
    out = out.join('');
    return this.filled(out) ? out : '';
  },

  firstEmpty: function (text) {
    for (var i = 0; i < this.tests.length; i++) if (this.tests[i] && text.charAt(i) === this.ph) return i;
    return this.tests.length;
  },

  slotFrom: function (pos, dir) {
    for (var i = pos; i >= 0 && i < this.tests.length; i += dir) if (this.tests[i]) return i;
    return -1;
  },

  clear: function (text, from, to) {
    var a = text.split(''), i;
    for (i = from; i < to && i < a.length; i++) if (this.tests[i]) a[i] = this.ph;
    return a.join('');
  },

  /* Puts c into the first slot at or after pos that takes it, passing over
     literals (typing a literal just moves past it). {text, pos} or null. */
  put: function (text, pos, c) {
    var i = pos, n = this.tests.length;
    while (i < n && !this.tests[i]) {
      if (this.shown[i] === c) return { text: text, pos: this.skipLiterals(i + 1) };
      i++;
    }
    if (i >= n || !this.tests[i](c)) return null;
    return { text: text.substring(0, i) + c + text.substring(i + 1), pos: this.skipLiterals(i + 1) };
  },

  skipLiterals: function (i) {
    while (i < this.tests.length && !this.tests[i]) i++;
    return i;
  }
});

/* Edits through the mask: typed and pasted characters go into slots, deleting
   empties slots; the field then checks for a change as after typing. */
function norvaMaskEdit(field, be) {
  var m = field.norvaMask, d = field.inputEl.dom, t = be.inputType, text = d.value || m.empty(),
    s = d.selectionStart, e = d.selectionEnd, pos = s, data, i, r;
  if (field.readOnly || field.disabled) return;
  if (t === 'insertText' || t === 'insertReplacementText' || t === 'insertFromPaste' || t === 'insertFromDrop') {
    data = be.data !== null && be.data !== undefined ? be.data : (be.dataTransfer ? be.dataTransfer.getData('text/plain') : '');
    text = m.clear(text, s, e);
    // Typing never leaves empty slots before what it puts in.
    pos = Math.min(s, m.firstEmpty(text));
    for (i = 0; i < data.length; i++) {
      r = m.put(text, pos, data.charAt(i));
      if (r) { text = r.text; pos = r.pos; }
    }
  } else if (t === 'deleteContentBackward' || t === 'deleteContentForward') {
    if (s === e) {
      i = t === 'deleteContentBackward' ? m.slotFrom(s - 1, -1) : m.slotFrom(s, 1);
      if (i < 0) { be.preventDefault(); return; }
      s = i;
      e = i + 1;
    }
    text = m.clear(text, s, e);
    pos = s;
  } else {
    return;  // anything else happens as usual and is put back into form on "input"
  }
  be.preventDefault();
  d.value = text;
  d.setSelectionRange(pos, pos);
  field.checkChange();
}

Ext.define('Norva.override.TextFieldMask', {
  override: 'Ext.form.field.Text',

  initComponent: function () {
    if (this.norvaInpMaskObj && this.norvaInpMaskObj.mask) this.norvaMask = new NorvaMask(this.norvaInpMaskObj);
    this.callParent(arguments);
  },

  afterRender: function () {
    var me = this, d;
    me.callParent(arguments);
    if (!me.norvaMask || !me.inputEl) return;
    d = me.inputEl.dom;
    d.addEventListener('beforeinput', function (be) { norvaMaskEdit(me, be); });
    d.addEventListener('input', function () {
      var p = d.selectionStart;
      d.value = me.norvaMask.conform(d.value) || me.norvaMask.empty();
      d.setSelectionRange(p, p);
    });
    me.on('focus', function () {
      if (d.value) return;
      d.value = me.norvaMask.empty();
      // After the click that focused the field has placed the caret.
      setTimeout(function () {
        var p = me.norvaMask.slotFrom(0, 1);
        if (p >= 0 && document.activeElement === d) d.setSelectionRange(p, p);
      }, 0);
    });
    me.on('blur', function () {
      if (d.value && !me.norvaMask.filled(d.value)) d.value = '';
    });
  },

  transformRawValue: function (value) {
    value = this.callParent(arguments);
    return this.norvaMask ? this.norvaMask.conform(value) : value;
  },

  /* A mask with no slot filled reads as an empty field. */
  getRawValue: function () {
    var v = this.callParent(arguments);
    if (this.norvaMask && v && !this.norvaMask.filled(v)) {
      this.rawValue = '';
      return '';
    }
    return v;
  }
});

/* Combo boxes with icon items (hasIcon {width, height}, on the combo box or
   in its listConfig): the input shows the icon of the selected item (the
   record's icon {iconStr: css class} or {iconUrl: url}) in a box of that
   size at its left. */
Ext.define('Norva.override.ComboIcon', {
  override: 'Ext.form.field.ComboBox',

  afterRender: function () {
    var me = this, s = me.hasIcon || (me.listConfig && me.listConfig.hasIcon), wrap = me.inputWrap || me.bodyEl, w;
    me.callParent(arguments);
    if (!s || !wrap || !me.inputEl) return;
    w = parseInt(s.width, 10) || 16;
    wrap.setStyle('position', 'relative');
    me.norvaIconEl = wrap.createChild({
      tag: 'div', cls: 'x-norva-combo-icon',
      style: { width: s.width || w + 'px', height: s.height || w + 'px' }
    });
    me.inputEl.setStyle('padding-left', (w + 6) + 'px');
    me.on('change', me.norvaShowIcon, me);
    me.norvaShowIcon();
  },

  norvaShowIcon: function () {
    var me = this, el = me.norvaIconEl, rec, icon;
    if (!el || me.destroyed) return;
    rec = me.findRecordByValue(me.getValue());
    icon = rec ? rec.get('icon') : null;
    el.dom.className = 'x-norva-combo-icon' + (icon && icon.iconStr ? ' ' + icon.iconStr : '');
    el.setStyle('background-image', icon && icon.iconUrl ? 'url("' + String(icon.iconUrl).replace(/"/g, '%22') + '")' : '');
    el.setDisplayed(!!(icon && (icon.iconStr || icon.iconUrl)));
  }
});
