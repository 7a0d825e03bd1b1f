/* Browser objects of non-visual components. */

/* A form's timer (TNorvaTimer on the server): fires "timer" every interval
   milliseconds while it is enabled. A tick is skipped while any sequenced
   event request of the page is still unanswered: a timer never sends while
   another event is in flight, and a slow handler costs ticks instead of
   piling requests up. Once its form has left the page the timer destroys
   itself, so a freed form gets no event. */
Ext.define('Ext.norva.Timer', {
  extend: 'Ext.util.Observable',

  constructor: function (config) {
    var me = this;
    config = config || {};
    me.interval = config.interval;
    me.disabled = !!config.disabled;
    me.callParent([{ listeners: config.listeners }]);
    // _clat_ stops it with every other timer before the page is replaced.
    me.timerKey = Ext.id(null, 'norva-timer-');
    norvaVars._timers[me.timerKey] = me;
    me.restart();
  },

  restart: function () {
    var me = this;
    me.norvaStop();
    if (me.disabled || me.destroyed || !(me.interval > 0)) return;
    me.handle = setInterval(function () { me.tick(); }, me.interval);
  },

  norvaStop: function () {
    if (this.handle) clearInterval(this.handle);
    this.handle = null;
  },

  setInterval: function (ms) {
    this.interval = ms;
    this.restart();
  },

  setDisabled: function (disabled) {
    this.disabled = !!disabled;
    this.restart();
  },

  tick: function () {
    var me = this, s = window.norvaSyncObj, panel;
    // Until _cdo_ has registered it the timer has no form to report to.
    if (me.destroyed || !me.norvaForm) return;
    panel = norvaFormPanel(me.norvaForm);
    if (!panel || panel.destroyed) {
      me.destroy();
      return;
    }
    if (s && (s.closed || s.nextEval < s.seq)) return;
    me.fireEvent('timer', me);
  },

  destroy: function () {
    this.norvaStop();
    delete norvaVars._timers[this.timerKey];
    this.callParent();
  }
});

/* Loads new rows into a grid (TNorvaGrid on the server) and selects the
   server's row again (-1: none). The selection model's events are held
   meanwhile: the rows' replacement is no selection by the user, and the
   server already knows its row. */
function _grd_(grid, data, row) {
  var sm = grid.getSelectionModel();
  sm.suspendEvents(false);
  try {
    grid.getStore().loadData(data);
    if (row >= 0 && row < data.length) sm.select(row, false, true); else sm.deselectAll(true);
  } finally {
    sm.resumeEvents();
  }
}
