/* Additions to the shipped Ext JS (6.2) for methods and behaviour that
   generated script uses: field label alignment and width, input type, the
   combo box's picker trigger, the clear-button plug-in, the "beforeinit"
   configuration, the window close veto "retfalse" and lenient data answers. */

/* Labelled fields: label alignment and width after rendering. Ext.form.Labelable
   is a mixin that was already copied into the field classes, so the methods
   go into the classes that use it. */
var norvaLabelMethods = {
  setLabelAlign: function (align) {
    var me = this, lbl = me.labelEl, w;
    align = align || 'left';
    if (align === me.labelAlign && me.rendered) return me;
    me.labelAlign = align;
    if (!me.rendered || !lbl) return me;
    lbl.removeCls([me.topLabelCls, me.rightLabelCls]);
    if (align === 'top') {
      lbl.addCls(me.topLabelCls);
      lbl.setStyle('width', '');
      if (me.labelInnerEl) me.labelInnerEl.setStyle('width', '');
    } else {
      if (align === 'right') lbl.addCls(me.rightLabelCls);
      w = me.labelWidth;
      lbl.setStyle('width', (w + (me.labelPad || 0)) + 'px');
      if (me.labelInnerEl) me.labelInnerEl.setStyle('width', w + 'px');
    }
    me.updateLayout();
    return me;
  },

  /* Accepts a number of pixels or a text such as "40%". */
  setLabelWidth: function (width) {
    var me = this, lbl = me.labelEl, css;
    if (typeof width === 'string' && /^\d+(\.\d+)?$/.test(width)) width = parseFloat(width);
    me.labelWidth = width;
    if (!me.rendered || !lbl || me.labelAlign === 'top') return me;
    css = typeof width === 'number' ? (width + (me.labelPad || 0)) + 'px' : width;
    lbl.setStyle('width', css);
    if (me.labelInnerEl) me.labelInnerEl.setStyle('width', typeof width === 'number' ? width + 'px' : '100%');
    me.updateLayout();
    return me;
  }
};
Ext.form.field.Base.override(norvaLabelMethods);
Ext.form.FieldContainer.override(norvaLabelMethods);

/* Text fields: the input type after rendering (text, password, email, ...);
   dropping dragged text into the field only with allowTextDrop; client-side
   case conversion with norvaCase "up" or "low". */
Ext.define('Norva.override.TextField', {
  override: 'Ext.form.field.Text',

  afterRender: function () {
    var me = this;
    me.callParent(arguments);
    if (!me.inputEl) return;
    // Ext JS cancels every native drop on the document (its drag manager);
    // a field that allows text drops keeps the event from getting there.
    me.inputEl.on('drop', function (e) { if (me.allowTextDrop) e.stopPropagation(); else e.preventDefault(); });
    me.inputEl.on('input', me.applyNorvaCase, me);
  },

  applyNorvaCase: function () {
    var d = this.inputEl && this.inputEl.dom, c = this.norvaCase, v, s, e;
    if (!d || (c !== 'up' && c !== 'low')) return;
    v = c === 'up' ? d.value.toUpperCase() : d.value.toLowerCase();
    if (v === d.value) return;
    s = d.selectionStart;
    e = d.selectionEnd;
    d.value = v;
    try { d.setSelectionRange(s, e); } catch (x) { /* not a text input */ }
  },

  setInputType: function (type) {
    var me = this;
    me.inputType = type || 'text';
    if (me.rendered && me.inputEl) {
      try { me.inputEl.dom.type = me.inputType; } catch (e) { me.inputEl.dom.setAttribute('type', me.inputType); }
    }
    return me;
  }
});

/* Picker fields: the default trigger that opens the picker. */
Ext.define('Norva.override.PickerField', {
  override: 'Ext.form.field.Picker',

  getPickerTrigger: function () {
    var t = this.getTriggers ? this.getTriggers() : this.triggers;
    return t ? t.picker : null;
  }
});

/* Components: a "beforeinit" function in the configuration runs before the
   component initialises, with the component as scope and the configuration
   as argument (it may still change it); a component with manualDestroy set
   is destroyed only by its own control (which clears the flag first), not
   along with its container. */
Ext.define('Norva.override.Component', {
  override: 'Ext.Component',

  constructor: function (config) {
    if (config && typeof config.beforeinit === 'function') config.beforeinit.call(this, config);
    this.callParent(arguments);
  },

  destroy: function () {
    if (this.manualDestroy === true) return this;
    return this.callParent(arguments);
  }
});

/* Windows: while retfalse.beforeclose is set, closing only reports
   "beforeclose" (the server decides and closes the window itself). */
Ext.define('Norva.override.Window', {
  override: 'Ext.window.Window',

  close: function () {
    var me = this;
    if (me.retfalse && me.retfalse.beforeclose && me.retfalse.beforeclose !== '0') {
      me.fireEvent('beforeclose', me);
      return me;
    }
    return me.callParent(arguments);
  }
});

/* Data answers: the "@@@" and "___BASE64___" framing, the empty answer
   "{[]}" and object literals that are not strict JSON are all accepted. */
Ext.define('Norva.override.JsonReader', {
  override: 'Ext.data.reader.Json',

  getResponseData: function (response) {
    var text = response && response.responseText;
    if (typeof text !== 'string') return this.callParent(arguments);
    try {
      return this.readAnswerText(text);
    } catch (ex) {
      Ext.Logger && Ext.Logger.warn && Ext.Logger.warn('Unable to parse the data answer');
      return this.createReadError(ex.message);
    }
  },

  readAnswerText: function (text) {
    text = norvaSyncObj.unwrap(text);
    if (text.substring(0, 3) === '@@@') text = text.substring(3);
    text = Ext.String.trim(text);
    if (text === '' || text === '{[]}') return [];
    try {
      return JSON.parse(text);
    } catch (e) {
      return (new Function('return (' + text + ');'))();
    }
  }
});

/* The clear button of fields (ClearButton): a small cross inside the field
   that empties it and fires "change" like typing would. */
Ext.define('Ext.ux.field.plugin.Clearable', {
  extend: 'Ext.plugin.Abstract',
  alias: 'plugin.clearable',

  init: function (cmp) {
    this.cmp = cmp;
    cmp.on('afterrender', this.onCmpRender, this, { single: true });
    cmp.on('change', this.sync, this);
  },

  onCmpRender: function (cmp) {
    var wrap = cmp.inputWrap || cmp.bodyEl;
    if (!wrap) return;
    wrap.setStyle('position', 'relative');
    this.btn = wrap.createChild({ tag: 'span', cls: 'x-norva-clear-btn', html: '&#215;' });
    this.btn.on('mousedown', function (e) { e.preventDefault(); });
    this.btn.on('click', function () {
      if (cmp.readOnly || cmp.disabled) return;
      cmp.setValue('');
      cmp.focus();
    });
    this.sync();
  },

  sync: function () {
    if (this.btn) this.btn.setDisplayed(!Ext.isEmpty(this.cmp.getRawValue()));
  },

  destroy: function () {
    this.btn = Ext.destroy(this.btn);
    this.callParent();
  }
});
